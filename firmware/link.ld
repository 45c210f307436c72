/* Memory map of the simulated chip for our firmware images.
 *
 *   0x0200-0x0FFF  RAM: .data, .bss, then the stack growing down from 0x1000
 *   0x1000-0x10FF  information flash (two 128-byte segments), left to programs
 *   0x1100-0xFFDF  main flash: start-up code, code, constants, .data images
 *   0xFFE0-0xFFFD  interrupt vectors (section .vectors, all 15 words): only
 *                  images for a device (-m) bring them
 *   0xFFFE         reset vector
 */
ENTRY(_start)

MEMORY
{
  RAM   (rwx) : ORIGIN = 0x0200, LENGTH = 0x0E00
  FLASH (rx)  : ORIGIN = 0x1100, LENGTH = 0xEEE0
  VECTORS (r) : ORIGIN = 0xFFE0, LENGTH = 0x001E
  RESET (r)   : ORIGIN = 0xFFFE, LENGTH = 0x0002
}

/* Segments named here, so that no segment holds the ELF file's own headers:
   the linker would otherwise load them at address 0, over the peripheral
   registers, for anyone who loads the ELF file's segments. */
PHDRS
{
  text PT_LOAD;
  rodata PT_LOAD;
  data PT_LOAD;
  bss PT_LOAD;
  scratch PT_LOAD;
  vectors PT_LOAD;
  reset PT_LOAD;
}

SECTIONS
{
  .text :
  {
    KEEP(*(.text.crt0))
    *(.text .text.*)
  } > FLASH :text

  .rodata :
  {
    *(.rodata .rodata.*)
    . = ALIGN(2);
  } > FLASH :rodata

  /* crt0 copies .data word by word, so start and end stay even. */
  .data : ALIGN(2)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(2);
    __data_end = .;
  } > RAM AT > FLASH :data
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(2)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(2);
    __bss_end = .;
  } > RAM :bss

  /* Whole 512-byte flash segments that a program may erase and rewrite
     without touching its own code. */
  .flash_scratch : ALIGN(512)
  {
    KEEP(*(.flash_scratch))
    . = ALIGN(512);
  } > FLASH :scratch

  .vectors :
  {
    KEEP(*(.vectors))
  } > VECTORS :vectors

  .resetvec :
  {
    KEEP(*(.resetvec))
  } > RESET :reset

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);

  /DISCARD/ : { *(.comment) *(.note*) }
}

ASSERT(__bss_end <= __stack_top - 256, "RAM full: less than 256 bytes are left for the stack")
