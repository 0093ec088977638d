// Loops over whole fields run in the widest vector unit the host has: the
// function is compiled once per unit and the loader picks one at start.
// Every version performs the same operations in the same order, so no
// result bit depends on the host.
#pragma once

// Under ThreadSanitizer the loader would run the instrumented choice before
// the sanitizer has started: one version then. XMINY_ONE_TARGET builds one
// version for the -march given, as the test that runs every version does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(XMINY_ONE_TARGET)
#define XMINY_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "arch=x86-64-v2", "default")))
#else
#define XMINY_VECTOR_CLONES
#endif
