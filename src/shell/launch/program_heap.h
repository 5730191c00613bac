#pragma once
// WebKit's allocator in the full program. WebKit picks its allocator as its
// libraries load, before main: its own gives freed pages back to the system
// from a thread of its own, several times a second while the windows trade
// messages, and the next message faults them in again. Only the launcher,
// which starts the program, can name the C library's allocator early
// enough; the program drops the name again once its web processes started
// (they take the same allocator), so programs it starts later do not
// inherit it. A value the user set is theirs: neither side touches it.
namespace vm {

// WebKit's switch ("1": the C library's allocator) and the mark the
// launcher leaves beside it when it set the switch itself.
inline constexpr const char* kProgramHeapVar = "Malloc";
inline constexpr const char* kProgramHeapMark = "VELMORA_LAUNCHER_MALLOC";

// The launcher, just before it starts the program.
void name_program_heap();
// The program, at its start: whether the launcher set the switch. The mark
// goes either way.
bool take_program_heap_mark();
// The program, once its web processes started: the switch the launcher set
// goes.
void drop_program_heap();

}  // namespace vm
