// The horizontal grid: reading "hgrid.gr3" and building this process's subdomain.
#pragma once

namespace korvel {

// Runs the phases of the horizontal-grid set-up. `full` false is the partial pass that the
// partitioner makes on the initial block distribution; `full` true the full pass.
void aquire_hgrid(bool full);

// The phases, in the order aquire_hgrid runs them.
void hgrid_read_global(bool full);      // 1: whole-grid tables, kept counts, boundary lists
// After a partial pass: moves the whole-grid tables aside (g.gb is left empty), so that a full
// pass over the same text of "hgrid.gr3" (held by an InputHold between the passes) takes them
// and the counts instead of reading and checking the file again.
void hgrid_keep_global();
void hgrid_build_ownership();           // 2: resident counts and ownership chains
void hgrid_build_numbering();           // 3: local numbering, ghosts, local connectivity
void hgrid_build_second_tier();         // 4: second-tier ghosts and the subdomain size report
void hgrid_read_coordinates(bool keep); // 6: node coordinates and depths (keep: see below)
void hgrid_build_geometry();            // 7: element geometry and frames
void hgrid_build_sides();               // 7: side tables and frames
void hgrid_build_boundaries();          // 7: local boundary tables and their report
void hgrid_write_preprocessing_files(); // 7: geometry files of a pre-processing run

}  // namespace korvel
