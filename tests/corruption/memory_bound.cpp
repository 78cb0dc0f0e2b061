// Under ASan, no single allocation may exceed 96 MiB: room for the
// verifier's 60 MiB read buffer, far above anything the library needs (a
// few MiB of node cache, extract blocks of a few MiB). A damaged size or
// count that the library would allocate by fails the test here instead of
// passing on a machine with memory to spare.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=96"; }
#endif
