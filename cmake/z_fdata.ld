/* Places the `z_fdata` section (the record the packer fills) directly before
   `.reloc`, which stays the last section of the image. */
SECTIONS
{
  z_fdata BLOCK(__section_alignment__) : { KEEP(*(z_fdata)) }
}
INSERT BEFORE .reloc;
