#pragma once
// The C library's allocator, for a program that stays resident: its heaps
// grow in bursts (the first sample of every process, a page's whole state)
// and would otherwise keep what a burst freed for good.
namespace vm {

// At most `n` heaps shared by all threads, so that each thread that ever
// allocates does not keep a heap of its own. Called before threads start.
void limit_heaps(int n);
// Hands the free pages inside the heaps back to the system.
void release_free_memory();

}  // namespace vm
