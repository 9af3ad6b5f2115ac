// The search of one unit on several threads, with exactly the lines and node
// counts of the one-thread search.
//
// The calling thread walks the top of the tree itself, node for node as the
// one-thread search does (polls, counts, solutions, checkpoints), down to a
// cut depth, tight nodes as well as open ones. The subtrees at the cut
// are handed to the search threads in depth-first order, each searched with
// the flip limit that the walk expects on entering it, and their results are
// taken in depth-first order: a subtree's nodes and solutions then count as
// if the walk had searched it itself. A subtree that ran with a higher limit
// than the one the walk has when it gets there (an earlier subtree found a
// shorter solution) visited every node the walk's search visits there, in
// the same order: each subtree counts its nodes by depth plus bound, and a
// node is entered under a limit exactly when that sum is below it, so its
// count under the walk's limit is read from those counts, up to its first
// solution that is shorter than the walk's limit; only a few are searched
// again. A subtree that finds a solution lowers the limit of every later
// one at once (one not started yet starts with it, a running one takes it
// at its next node), and one whose root is then at the limit is not
// searched on: it is its root alone. A thread without work has a running
// subtree before it hand back its rest a few levels below the subtree's
// root (at any node when that takes long), as a checkpoint is taken, in an
// open node or, where the fast search takes points there (stacks of 64
// values and more), a tight one; the rest is listed as subtrees of their
// own, and a subtree running while such earlier work waits hands back its
// own rest, so that the threads stay near the walk, where the limit is the
// walk's.
//
// A checkpoint, a stop or a progress report takes effect where the taken
// part ends, so a checkpoint holds what the one-thread search's would and a
// unit stopped under N threads resumes under any number. The unit's time
// (summary, progress lines, checkpoints) is the computing time of all its
// threads together, as one thread would have spent it. The test seam of
// the node trigger (search/search.h) is honoured exactly: the subtree it
// falls in is searched once more on the calling thread, with the trigger.
#pragma once

#include <sys/types.h>

#include "search/search.h"

// The number of threads the unit's search uses (setting Threads): 1 is the
// one-thread search; 0 every processor the program may use.
void SetSearchThreads(int threads);
// The number SetSearchThreads asked for, 0 resolved to the processors the
// program may use; at least 1.
int SearchThreads();
// The processors the program may use (its affinity mask), at least 1.
int UsableProcessors();

// Applied to every search thread the parallel search creates, before it
// runs (the program's priority; no processor binding); nullptr: none.
void SetSearchThreadPlacement(void (*place)(pid_t tid));
// Applies the placement to every search thread alive (after a change of the
// priority).
void PlaceSearchThreads();

// Searches s's unit like search (which also searches the subtrees) on
// threads threads besides the calling one; with threads 1 or less, or a
// root with nothing to share, search runs on s alone.
void StartParallelSearch(Searcher& s, SearchFunction search, int threads);

// Test seam: the subtrees the walk lists ahead of itself are searched with
// a limit flips above the one it expects them to need, so that each is
// taken as one searched under a higher limit than the walk's (its count read
// from its count by depth plus bound, or searched again). 0, the default:
// the limit expected.
void SetListingSlack(int flips);

// Test seam: every subtree a search thread searches in the designed order
// hands back its rest at the first node that takes a point after its first
// `nodes` nodes (in a tight node too, where the search takes points there),
// besides the splits the threads ask for. 0, the default: only those.
void SetSplitAfter(uint64_t nodes);

// The search RunWorkUnit runs: the fast search on SearchThreads() threads.
void StartUnitSearch(Searcher& s);
