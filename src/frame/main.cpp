/*
 * Program start; all work happens in program_entry.
 */
#include "frame/program.h"

int main() { sitepack::program_entry(); }
