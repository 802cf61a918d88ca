#pragma once

// The subcommands of utilgif. Each takes the whole argv and the index of its first argument, and
// returns the process's exit status (cli.h).

namespace utilgif {

int RunScale(int argc, char** argv, int first);
int RunOverlap(int argc, char** argv, int first);
int RunMerge(int argc, char** argv, int first);
int RunInfo(int argc, char** argv, int first);
int RunDemo(int argc, char** argv, int first);

} // namespace utilgif
