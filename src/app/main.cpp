/*
 * Only calls program_entry, which chooses the mode and ends the process itself.
 */
#include "app/program.h"

int main() { sitepack::program_entry(); }
