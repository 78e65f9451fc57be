// A static program without the C library that only exits: what the kernel
// alone costs to start a program, beside zelvo_noop, which adds the C
// library's start-up (its probe of the processor included).
extern "C" [[noreturn]] void _start() {
  asm volatile("mov $60, %%eax\n\txor %%edi, %%edi\n\tsyscall" ::: "rax", "rdi", "memory");
  __builtin_unreachable();
}
