// jemalloc's settings, read by jemalloc when it starts. The server executable allocates with
// jemalloc (the sanitizer builds keep the sanitizers' allocator, and the tests glibc's).
//
// A background thread of jemalloc's own gives freed pages back to the system as they age, also
// while every serving thread waits on the network, so that what clients made the server take goes
// back once they have gone. A freed page stays for reuse for up to 10 s (dirty_decay_ms), so that a
// server under load serves its large answers from pages already mapped rather than faulting them
// in again; once decayed it is given back at once (muzzy_decay_ms 0: no lazy MADV_FREE stage, which
// would keep it counted in the resident memory). Blocks of 8 MiB or more (jemalloc's
// oversize_threshold) go back as soon as they are freed.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:10000,muzzy_decay_ms:0";
}
