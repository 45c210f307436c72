# gdb settings for Corvane's server: msp430-elf-gdb -x tools/corvane.gdb ...
#
# gdb 13 keeps the registers it has read until the target stops again; a
# monitor command (monitor reset) can change them, so they are read afresh
# after each one.
define hookpost-monitor
  maintenance flush register-cache
end
