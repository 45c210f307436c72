/* Link script of images for a real chip (corvane-cc -mmcu=NAME). corvane-cc
 * fills in the vector table and passes the folder of the device's memory.x
 * and periph.x (Debian's msp430mcu) with -L:
 *
 *   rom       start-up code, code, constants, the .data image
 *   ram       .data, .bss, .noinit, then the stack from the top of RAM down
 *   infomem   .infomem (information flash), or .infob and .infoa for
 *             its two segments
 *   vectors   one word per vector: its handler, or 0xFFFF (erased) without
 *
 * Handlers are the sections __interrupt_vector_N (N: the vector's byte
 * offset in the table) that clang writes for interrupt(N); every one is
 * kept whatever --gc-sections finds. A program that changes the SR of an
 * interrupt's return (the _on_exit intrinsics) gets an entry stub per
 * handler: its own __interrupt_vector_N then lands in the handler table
 * in rom, and the stub's word in the vector table.
 */
INCLUDE memory.x
INCLUDE periph.x

ENTRY(_start)

PHDRS
{
  text PT_LOAD;
  rodata PT_LOAD;
  data PT_LOAD;
  bss PT_LOAD;
  info PT_LOAD;
  vectors PT_LOAD;
}

SECTIONS
{
  /DISCARD/ : { @DISCARD@ *(.comment) *(.note*) }

  .text :
  {
    KEEP(*(.text.crt0))
    *(.text .text.* .corvane_wakeup)
  } > rom :text

  .rodata :
  {
    *(.rodata .rodata.*)
    . = ALIGN(2);
    __corvane_handlers = .;
    @HANDLERS@
  } > rom :rodata

  /* The start-up code copies .data word by word: start and end stay even. */
  .data : ALIGN(2)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(2);
    __data_end = .;
  } > ram AT > rom :data
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(2)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(2);
    __bss_end = .;
    *(.noinit .noinit.*)
  } > ram :bss

  /* Placed there on purpose (calibration, settings): kept even unreferenced. */
  .infomem : { KEEP(*(.infomem .infomem.*)) } > infomem :info
  .infob : { KEEP(*(.infob .infob.*)) } > infob :info
  .infoa : { KEEP(*(.infoa .infoa.*)) } > infoa :info

  .vectors :
  {
    @VECTORS@
  } > vectors :vectors =0xFFFFFFFF

  PROVIDE(__stack = ORIGIN(ram) + LENGTH(ram));
}

ASSERT(__bss_end <= __stack - 64, "RAM full: less than 64 bytes are left for the stack")
