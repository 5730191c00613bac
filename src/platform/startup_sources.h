#pragma once
// Readers of the Linux startup sources: XDG autostart entries, systemd unit
// files, `systemctl list-unit-files` and `dpkg-query -S` output.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The switches of an autostart entry's [Desktop Entry] group.
struct AutostartFlags {
  bool hidden = false;       // Hidden=true: the entry counts as deleted
  bool gnomeEnabled = true;  // X-GNOME-Autostart-enabled
  bool disabled() const { return hidden || !gnomeEnabled; }
};
AutostartFlags read_autostart_flags(std::string_view text);

// The entry's text switched on or off, every other line kept: off sets
// Hidden=true; on sets Hidden=false and X-GNOME-Autostart-enabled=true when
// that key is present. A text without the group gets one.
std::string switch_autostart_text(std::string_view text, bool enable);

// The program and its arguments of an Exec= value: a leading `env` and its
// assignments are skipped, field codes dropped.
std::vector<std::string> autostart_command(std::string_view exec);

struct UnitFile {
  std::vector<std::string> command;  // the first ExecStart=, split, prefixes removed
  std::string restart;               // Restart=
  bool installable = false;          // has WantedBy=/RequiredBy= (started by a target)
};
UnitFile parse_unit_file(std::string_view text);

// One ExecStart= value split as systemd does: blanks separate words, single
// and double quotes group them, backslash escapes the next character. The
// leading "@-:+!" markers are dropped ("@" also drops argv[0]).
std::vector<std::string> split_unit_command(std::string_view value);

// `systemctl list-unit-files --no-legend` output: unit name → state.
std::map<std::string, std::string> parse_unit_file_states(std::string_view output);
// States in which a unit is not started on its own.
bool unit_state_off(std::string_view state);
// False for the states enable/disable cannot change: "static" and "indirect"
// units are started by others, "generated" and "transient" ones are made by
// the manager at run time, an "alias" is another name of a unit.
bool unit_state_switchable(std::string_view state);

// A service name systemd accepts: "name.service" or "name@instance.service"
// of letters, digits and ":-_.\", at most 255 bytes. Anything else (blanks,
// ";", "$(…)") is no unit systemctl can be asked about.
bool valid_service_name(std::string_view name);

// `dpkg-query -S -- <path>...` output: path → owning package(s) text.
std::map<std::string, std::string> parse_dpkg_owners(std::string_view output);

// On a merged-/usr system "/bin/x" and "/usr/bin/x" are one file, while the
// package database knows only the spelling its package shipped: the other
// spelling of a path under /bin, /sbin, /lib* or their /usr twins; empty for
// any other path.
std::string merged_usr_twin(std::string_view path);

// `systemctl show --property=Id,MainPID,ControlGroup -- <unit>...` output:
// unit → its main process (0: none) and its cgroup ("" when not running).
struct UnitRuntime {
  uint32_t mainPid = 0;
  std::string controlGroup;
};
std::map<std::string, UnitRuntime> parse_unit_runtimes(std::string_view output);

// What a script's first line names after "#!" ("/usr/bin/env python3"),
// trimmed; empty when the file cannot be read or has no such line.
std::string read_shebang(const std::string& path);

// Whether a process's command line runs these words (an entry's Exec after
// unquoting, field codes dropped): the same words, the first one as written
// or as found on the search path (`program`); or, for a script, an
// interpreter that runs it and at most one of its options before the
// script's path. The interpreter is the script's `shebang` program (through
// env, the program env starts) or sh or bash; an editor or a pager given the
// script's path does not run it.
bool command_line_runs(const std::vector<std::string>& cmdline, const std::vector<std::string>& words,
                       std::string_view program, std::string_view shebang);

// Whether a cgroup path lies in the scope or service the desktop started an
// application in: "app[-<launcher>]-<id>[@<x>].service" or
// "app[-<launcher>]-<id>-<x>.scope", the id escaped as systemd does.
bool cgroup_runs_desktop_app(std::string_view cgroupPath, std::string_view desktopId);

}  // namespace vm
