/*
 * Hands the command line to model_driver and returns its result.
 */
#include "runtime/driver.hpp"

int main(int argc, char** argv) { return korvel::model_driver(argc, argv); }
