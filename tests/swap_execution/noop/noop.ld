/* Sections at file offsets equal to their addresses, as the SBF loader expects. */
PHDRS
{
  text PT_LOAD;
  data PT_LOAD;
  dynamic PT_DYNAMIC;
}
SECTIONS
{
  . = SIZEOF_HEADERS;
  .text : { *(.text*) } :text
  .dynamic : { *(.dynamic) } :dynamic
  .dynsym : { *(.dynsym) } :data
  .dynstr : { *(.dynstr) } :data
  .rel.dyn : { *(.rel.dyn) } :data
  /DISCARD/ : { *(.eh_frame*) *(.gnu.hash*) *(.hash*) *(.comment*) }
}
