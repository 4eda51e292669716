// placeholder translation unit for a subsystem that has no routines yet
