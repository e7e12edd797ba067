/* Gives `z_fdata` (the record the packer fills) a loadable segment of its
   own, the last one of the image: placed behind `.bss`, on a page of its own,
   it cannot share the segment of `.data` and `.bss` (a section with contents
   never follows one without in the same segment). Only non-loaded sections
   and the section header table follow it in the file, so the packer can grow
   it by moving those. */
SECTIONS
{
  z_fdata ALIGN(CONSTANT(MAXPAGESIZE)) : { KEEP(*(z_fdata)) }
}
INSERT AFTER .bss;
