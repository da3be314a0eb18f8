#pragma once
// The address and thread sanitizers reserve far more address space than a test's limit leaves, so
// the tests that limit it skip under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FENNOW_UNDER_SANITIZER 1
#endif
