/* Burns close to 40,000,000 CPU cycles in a counted loop, then returns, which
   ends the run: 10 s of simulated time at 4 MHz, for measuring pacing. */
int main(void) {
  unsigned outer = 2000, inner;
  __asm__ volatile(
      "1:  mov   #6666, %1\n"   /* 2 cycles */
      "2:  dec   %1\n"          /* 1 */
      "    jnz   2b\n"          /* 2 */
      "    dec   %0\n"          /* 1 */
      "    jnz   1b\n"          /* 2 */
      : "+r"(outer), "=&r"(inner)
      :
      : "cc");
  return 0;
}
