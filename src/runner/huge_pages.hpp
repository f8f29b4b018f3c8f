#pragma once
// Transparent huge pages behind malloc for the run that builds a
// repository's result cache from nothing: `lint` or `fix` without a cache
// file records every file it checks, tens of thousands of small cache and
// memo records, and with 4 KB pages most of its time goes into the kernel
// mapping them one by one. glibc's allocator asks for huge pages only when
// its `glibc.malloc.hugetlb` tunable is set in the environment at
// start-up, so such a run starts itself once more with the tunable added,
// and the restarted process puts the environment back as it was before
// anything reads it: tools, git and configuration scripts see the caller's
// environment unchanged. Runs that find a cache file start no second time.
namespace quillmere::runner {

// First thing in main. Restarts the process when argv names lint or fix,
// the repository around the working directory has no cache file yet, the
// kernel offers transparent huge pages on request, and the tunable is not
// set; returns when it does not restart (or the restart fails). In a
// restarted process it restores the environment instead.
void RestartWithHugePages(int argc, char** argv);

}  // namespace quillmere::runner
