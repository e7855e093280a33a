// orvane.exe and kettor.exe on a real DOS: DOSBox, headless, with no card fitted (its sound and
// serial devices switched off, so that the card's ports float at 0xFF).
//
// Every DOSBox session runs one batch file in a temporary directory and exits; the sessions of the
// suite start together and run side by side, each killed if it overruns. Programs that end by
// themselves run straight from the batch file with standard output redirected and ERRORLEVEL
// recorded. Programs that wait for keys run under dosrun (tests/dos/), which starts them with EXEC,
// types the keys into the BIOS keyboard buffer on timer ticks, copies the text screen at set
// moments and records the exit code and interrupt vectors; platchk (tests/dos/) runs the platform
// operations one by one.
//
// Where benchsim can run the same thing, the emulated PC's standard output and screen must be
// the same bytes as DOSBox gives, and the native target's the same as the emulated PC's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/text_screen.h"
#include "tests/program_texts.h"
#include "tests/test_files.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSessionTimeout = std::chrono::seconds(60);
constexpr const char *kCardVector = "0D";  // IRQ 5 on the master controller

const fs::path kBin = ORVANE_BIN_DIR;
const fs::path kKit = fs::path(ORVANE_BIN_DIR).parent_path() / "kit";

std::optional<fs::path> find_dosbox() {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / "dosbox";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

using testing_bench::read_file;

std::string cp866(const std::string &utf8) {
  return sim::utf8_to_cp866(utf8);
}

// Starts a program with extra environment settings and its output going to `log`.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env_extra,
            const fs::path &log) {
  std::vector<std::string> env = env_extra;
  for (char **e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  std::vector<char *> argv, envp;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// ---------------------------------------------------------------------------------------------
// A DOSBox session: a batch file run in a temporary directory that holds the executables.

constexpr const char *kDosboxConf = R"([sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=10
[cpu]
core=auto
cputype=auto
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
)";

class Session {
 public:
  // `files`: more files for the session's directory, by name, with their bytes.
  Session(std::string name, std::vector<std::string> lines,
          std::map<std::string, std::string> files = {})
      : name_(std::move(name)), lines_(std::move(lines)), files_(std::move(files)) {}

  void start(const fs::path &dosbox) {
    char pattern[] = "/tmp/orvane-dosbox-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char *exe : {"orvane.exe", "kettor.exe", "orvauto.exe"})
      fs::copy_file(kBin / exe, dir_ / exe);
    for (const char *exe : {"dosrun.exe", "platchk.exe"}) {
      fs::copy_file(kBin / "dostest" / exe, dir_ / exe);
    }
    for (const auto &[name, bytes] : files_) {
      std::ofstream file(dir_ / name, std::ios::binary);
      file << bytes;
    }
    std::ofstream batch(dir_ / "RUN.BAT", std::ios::binary);
    for (const auto &line : lines_)
      batch << line << "\r\n";
    batch.close();
    std::ofstream conf(dir_ / "dosbox.conf");
    conf << kDosboxConf << "mount c \"" << dir_.string() << "\"\nc:\ncall RUN.BAT\nexit\n";
    conf.close();
    began_ = Clock::now();
    pid_ = spawn({dosbox.string(), "-conf", (dir_ / "dosbox.conf").string(), "-noconsole", "-exit"},
                 {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir_.string()},
                 dir_ / "dosbox.log");
  }

  // Waits for the session to end, killing it at the time limit. Empty when it ended in time.
  std::string finish() {
    if (finished_) return failure_;
    finished_ = true;
    if (pid_ < 0) return failure_ = "DOSBox could not be started";
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() - began_ > kSessionTimeout) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return failure_ = "DOSBox session " + name_ + " overran its time limit and was killed";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    seconds_ = std::chrono::duration<double>(Clock::now() - began_).count();
    return failure_;
  }

  ~Session() {
    if (!finished_) finish();
    if (!dir_.empty() && std::getenv("ORVANE_KEEP_DOSBOX") == nullptr) fs::remove_all(dir_);
  }

  // A file that the session's programs wrote; DOSBox names them in upper case.
  std::string file(const std::string &name) const { return read_file(dir_ / name); }
  bool has(const std::string &name) const { return fs::exists(dir_ / name); }
  double seconds() const { return seconds_; }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> files_;
  fs::path dir_;
  pid_t pid_ = -1;
  Clock::time_point began_;
  bool finished_ = false;
  std::string failure_;
  double seconds_ = 0;
};

// Batch lines: a program run straight from the batch file, its standard output in ID.OUT and
// "0" or "1" in ID.ERL as ERRORLEVEL shows it.
void direct(std::vector<std::string> &lines, const std::string &id, const std::string &command) {
  // The redirection comes first: a tail with an open quote would otherwise hide it.
  lines.push_back(">" + id + ".OUT " + command);
  lines.push_back("if errorlevel 1 goto " + id + "E");
  lines.push_back("echo 0>" + id + ".ERL");
  lines.push_back("goto " + id + "N");
  lines.push_back(":" + id + "E");
  lines.push_back("echo 1>" + id + ".ERL");
  lines.push_back(":" + id + "N");
}

// Batch lines: a program run straight from the batch file, its standard output in ID.OUT and its
// ERRORLEVEL in ID.ERL: 0 to 5 or 255 exactly, "6" for anything from 6 to 254.
void direct_level(std::vector<std::string> &lines, const std::string &id,
                  const std::string &command) {
  lines.push_back(">" + id + ".OUT " + command);
  const int levels[] = {255, 6, 5, 4, 3, 2, 1, 0};
  for (const int level : levels)
    lines.push_back("if errorlevel " + std::to_string(level) + " goto " + id + "L" +
                    std::to_string(level));
  for (const int level : levels) {
    lines.push_back(":" + id + "L" + std::to_string(level));
    lines.push_back("echo " + std::to_string(level) + ">" + id + ".ERL");
    lines.push_back("goto " + id + "N");
  }
  lines.push_back(":" + id + "N");
}

// A program run under dosrun: ID.RES, ID.SCR and, when redirected, ID.OUT.
std::string dosrun(const std::string &id, const std::string &vector, const std::string &script,
                   const std::string &command, bool redirected = true) {
  return (redirected ? ">" + id + ".OUT " : std::string()) + "dosrun " + id + " " + vector + " " +
         script + " " + command;
}

// ---------------------------------------------------------------------------------------------
// Screens: dosrun's copies and benchsim's JSON dumps.

struct Screen {
  std::string cells;  // 2000 character and attribute pairs
  int col = 0, row = 0;
  bool cursor_visible = false;

  uint8_t ch(int c, int r) const { return (uint8_t)cells[((r - 1) * 80 + (c - 1)) * 2]; }
  uint8_t attr(int c, int r) const { return (uint8_t)cells[((r - 1) * 80 + (c - 1)) * 2 + 1]; }

  std::string row_text(int r) const {  // as benchsim shows it: UTF-8, 80 characters
    std::string text;
    for (int c = 1; c <= 80; ++c)
      text += sim::utf8(sim::cp866_glyph(ch(c, r)));
    return text;
  }
  std::string row_attrs(int r) const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (int c = 1; c <= 80; ++c) {
      hex += kHex[attr(c, r) >> 4];
      hex += kHex[attr(c, r) & 15];
    }
    return hex;
  }
};

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

std::string repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

std::vector<Screen> screen_copies(const std::string &bytes) {
  constexpr size_t kCopy = 4004;
  std::vector<Screen> copies;
  for (size_t at = 0; at + kCopy <= bytes.size(); at += kCopy) {
    Screen s;
    s.cells = bytes.substr(at, 4000);
    s.col = (uint8_t)bytes[at + 4000] + 1;
    s.row = (uint8_t)bytes[at + 4001] + 1;
    const uint16_t shape = (uint16_t)((uint8_t)bytes[at + 4003] << 8 | (uint8_t)bytes[at + 4002]);
    s.cursor_visible = (shape & 0x2000) == 0;
    copies.push_back(s);
  }
  return copies;
}

// A screen as the dump of a benchsim run shows it: every row's text and attributes, then the
// cursor.
std::vector<std::string> describe(const Screen &s) {
  std::vector<std::string> out;
  for (int r = 1; r <= 25; ++r)
    out.push_back(s.row_text(r) + "|" + s.row_attrs(r));
  out.push_back("cursor " + std::to_string(s.col) + "," + std::to_string(s.row) +
                (s.cursor_visible ? " visible" : " hidden"));
  return out;
}

std::vector<std::string> describe(const nlohmann::json &j) {
  std::vector<std::string> out;
  for (int r = 0; r < 25; ++r) {
    out.push_back(j["rows"][r].get<std::string>() + "|" + j["attrs"][r].get<std::string>());
  }
  const auto &c = j["cursor"];
  out.push_back("cursor " + std::to_string(c["col"].get<int>()) + "," +
                std::to_string(c["row"].get<int>()) +
                (c["visible"].get<bool>() ? " visible" : " hidden"));
  return out;
}

// The result file of dosrun.
struct DosrunResult {
  std::string text;
  bool has(const std::string &line) const { return text.find(line + "\r\n") != std::string::npos; }
  // "before=X after=X": the vector ended as it began.
  bool vector_kept(const std::string &vector) const {
    const auto at = text.find("vector=" + vector + " before=");
    if (at == std::string::npos) return false;
    const std::string before = text.substr(at + 17, 9);
    return text.compare(at + 17 + 9, 7 + 9, " after=" + before) == 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Both targets of benchsim for the same command tail and keys: the emulated PC and the native
// build. The emulated run is what the DOSBox run is compared with; the native run must give the
// same bytes and the same screen as the emulated one.

struct BenchRun {
  int status = -1;
  std::string out;  // standard output, when redirected
  nlohmann::json screen;
};

BenchRun run_target(const std::string &target, const std::string &program, const std::string &tail,
                    const std::optional<std::string> &keys, bool redirected) {
  char pattern[] = "/tmp/orvane-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::vector<std::string> args{
      (kBin / "benchsim").string(),  target, "--no-card", "--cmdline", tail, "--screen",
      (dir / "screen.json").string()};
  if (redirected) {
    args.push_back("--stdout");
    args.push_back((dir / "out").string());
  }
  // Always scripted: without keys, a program that reads one ends the run (status 3).
  args.push_back("--keys");
  args.push_back(keys.value_or(""));
  args.push_back(program);
  BenchRun run;
  const pid_t pid = spawn(args, {}, dir / "log");
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = read_file(dir / "out");
  if (fs::exists(dir / "screen.json")) {
    run.screen = nlohmann::json::parse(read_file(dir / "screen.json"), nullptr, false);
  }
  fs::remove_all(dir);
  return run;
}

BenchRun run_bench(const std::string &program, const std::string &tail,
                   const std::optional<std::string> &keys, bool redirected = true) {
  const BenchRun emulated = run_target("--dos", program, tail, keys, redirected);
  const BenchRun native = run_target("--native", program, tail, keys, redirected);
  EXPECT_EQ(native.status, emulated.status) << "the targets ended differently";
  EXPECT_EQ(native.out, emulated.out) << "the targets wrote other bytes";
  EXPECT_EQ(native.screen, emulated.screen) << "the targets left other screens";
  return emulated;
}

// ---------------------------------------------------------------------------------------------
// The texts that the programs write on standard output before they touch the card.

using namespace program_texts;

struct TextCase {
  const char *id;
  const char *program;
  const char *tail;  // as typed after the program's name; \t is a tab
  const std::string *expected;
};

const TextCase kTextCases[] = {
    {"T01", "orvane", "", &kOrvaneUsage},
    {"T02", "orvane", "300", &kOrvaneUsage},
    {"T03", "orvane", "300 5 7", &kOrvaneUsage},
    {"T04", "orvane", "\"300 5\"", &kOrvaneUsage},  // one quoted argument
    {"T05", "orvane", "3\"00\" 5", &kOrvaneUsage},  // 3, 00 and 5
    {"T06", "orvane", "\"\" 5", &kOrvaneUsage},     // an empty pair makes no argument
    {"T07", "orvane", "\"300 5", &kOrvaneUsage},    // a quote open to the end of the line
    {"T08", "orvane", " \t300\t5\t \t7", &kOrvaneUsage},
    {"T09", "orvane", "0 5", &kOrvaneBadBase},
    {"T10", "orvane", "10000 5", &kOrvaneBadBase},
    {"T11", "orvane", "300h 5", &kOrvaneBadBase},
    {"T12", "orvane", "zz 99", &kOrvaneBadBase},      // both wrong: the first is named
    {"T13", "orvane", "30\\\"0 5", &kOrvaneBadBase},  // \" is a quote inside the argument
    {"T14", "orvane", "\"\"\"\" 5", &kOrvaneUsage},   // two empty pairs
    {"T15", "orvane", "300 8", &kOrvaneBadIrq},
    {"T16", "orvane", "300 256", &kOrvaneBadIrq},
    {"T17", "orvane", "\"300\" \"13\"", &kOrvaneBadIrq},
    {"T18", "orvane", "3\"00 5\"", &kOrvaneBadIrq},  // 3 and "00 5": IRQ 0
    {"T19", "kettor", "", &kKettorUsage},
    {"T20", "kettor", "300", &kKettorUsage},
    {"T21", "kettor", "300 1 2", &kKettorUsage},
    {"T22", "kettor", "\"\" 1", &kKettorUsage},
    {"T23", "kettor", "0 1", &kKettorBadBase},
    {"T24", "kettor", "30G 1", &kKettorBadBase},
    {"T25", "kettor", "0x30 1", &kKettorBadBase},
    {"T26", "kettor", "12345 1", &kKettorBadBase},  // five digits: more than four places
    {"T27", "kettor", "\"300 1\" 5", &kKettorBadBase},
};

// orvauto's report of a run with no card: every test times out or finds errors.
std::string no_card_outcome(char key) {
  switch (key) {
    case '1':
      return pair_timeout("300", "308");
    case '2':
      return pair_timeout("320", "328");
    case '3':
      return echo_timeout("320");
    default:
      return kRkFailed;
  }
}

// DOSBox runs orvauto by its own clock: the report's date and time stamps are masked before a
// comparison. A stamp that is not a date and a time is left as it is, and shows.
constexpr const char *kMaskedStamp = "XX.XX.XXXX XX:XX:XX";

std::string masked(std::string report) {
  for (const std::string &label : {kOrvautoStartLabel, kOrvautoEndLabel}) {
    const std::string at = cp866(label);
    for (size_t i = report.find(at); i != std::string::npos; i = report.find(at, i + 1)) {
      const size_t from = i + at.size();
      if (report.size() < from + 19) continue;
      const std::string stamp = report.substr(from, 19);
      bool looks = true;
      for (size_t k = 0; k < 19; ++k) {
        const char want = kMaskedStamp[k];
        looks = looks && (want == 'X' ? std::isdigit(static_cast<unsigned char>(stamp[k])) != 0
                                      : stamp[k] == want);
      }
      if (looks) report.replace(from, 19, kMaskedStamp);
    }
  }
  return report;
}

std::string orvauto_report(const std::string &tests, int failed) {
  std::string report = orvauto_header(kMaskedStamp, "300", "5");
  for (const char key : tests) {
    report += orvauto_entry(key, no_card_outcome(key));
    if (key == '1') report += orvauto_untested({"310", "320"});
  }
  return report + orvauto_summary(static_cast<int>(tests.size()), failed, kMaskedStamp);
}

struct OrvautoRefusal {
  const char *id;
  const char *command;
  std::string expected;
};

const OrvautoRefusal kOrvautoRefusals[] = {
    {"OA3", "orvauto.exe 0 5", kOrvaneBadBase},  // orvane's own refusal, passed on
    {"OA4", "orvauto.exe 300 8 12", kOrvaneBadIrq},
    {"OA5", "orvauto.exe 300", kOrvautoBadCount},
    {"OA6", "orvauto.exe 300 5 1234 A-1 B", kOrvautoBadCount},
    {"OA10", "orvauto.exe 300 5 14 A_1", kOrvautoBadSerial},
    {"OA7", "orvauto.exe 300 5 15", kOrvautoBadTests},
    {"OA8", "orvauto.exe 300 5 1a", kOrvautoBadTests},
    {"OA9", "SOLO\\orvauto.exe 300 5",  // no ORVANE.EXE beside it
     "Не удалось запустить C:\\SOLO\\ORVANE.EXE (ошибка DOS 2)... Выход...\r\n"},
};

std::vector<std::string> orvauto_session() {
  std::vector<std::string> lines;
  direct_level(lines, "OA1", "orvauto.exe 300 5");
  lines.push_back(dosrun("OA2", "21", "-", "orvauto.exe 300 5 4411"));
  lines.push_back("md SOLO");
  lines.push_back("copy orvauto.exe SOLO");
  for (const auto &c : kOrvautoRefusals)
    direct_level(lines, c.id, c.command);
  return lines;
}

// The kit's floppy as drive A:, each program started from there: kettor under dosrun, orvauto
// straight from the batch file, and then the handbook's own example batch file, which finds
// ORVAUTO on the path and writes its report to the current directory, C:.
std::vector<std::string> kit_session() {
  std::vector<std::string> lines{"imgmount a orvane.img -t floppy"};
  lines.push_back(dosrun("KT1", kCardVector, "a07,d18,s,k1C0D", "A:\\KETTOR.EXE 300 1"));
  direct_level(lines, "KT2", "A:\\ORVAUTO.EXE 300 5");
  lines.push_back("path A:\\");
  lines.push_back("call CARD.BAT");
  return lines;
}

// The example batch file of the handbook, as a technician would type it in: the indented lines
// after its heading, in code page 866.
std::string handbook_batch_file() {
  std::ifstream in(fs::path(ORVANE_SOURCE_DIR) / "kit" / "README.TXT");
  std::string batch;
  bool in_example = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Пример командного файла CARD.BAT:") != std::string::npos) {
      in_example = true;
    } else if (in_example && line.rfind("  ", 0) == 0) {
      batch += line.substr(2) + "\r\n";
    } else if (in_example && !batch.empty()) {
      break;
    }
  }
  return cp866(batch);
}

// ---------------------------------------------------------------------------------------------
// The sessions of the suite.

// Keys for dosrun: scan code << 8 | character.
constexpr const char *kKey1 = "k0231";
constexpr const char *kSpace = "k3920";
constexpr const char *kEsc = "k011B";
constexpr const char *kEnter = "k1C0D";
constexpr const char *kCtrlC = "k2E03";

std::vector<std::string> texts_session() {
  std::vector<std::string> lines;
  for (const auto &c : kTextCases) {
    const std::string tail = c.tail;
    direct(lines, c.id, std::string(c.program) + ".exe" + (tail.empty() ? "" : " " + tail));
  }
  direct(lines, "A01", "platchk.exe args a \"b c\" d\"e f\"g \\\"h\\\"  x\ty");
  direct(lines, "A02", "platchk.exe tail  x\ty\t \"a b");
  return lines;
}

std::vector<std::string> platform_session() {
  return {
      dosrun("P2", "66", "a1F", "platchk.exe screen"),
      dosrun("P3", "66", "a1F", "platchk.exe stdout", false),
      dosrun("P4", "66", "d9,k3B00,e,d3,k1E61,e,d3,k2E03", "platchk.exe keys"),
      dosrun("P5", "66", "-", "platchk.exe divide"),
      dosrun("P6", "66", "-", "platchk.exe break"),
  };
}

// orvane at base 300h, IRQ 5: the menu, key 1, any key, Esc; a screen copy after each.
std::string orvane_script(const std::string &attr) {
  return "a" + attr + ",d18,s," + kKey1 + ",e,d18,s," + kSpace + ",e,d9,s," + kEsc;
}

// The session whose files each test reads.
std::string session_of(const std::string &test) {
  static const std::map<std::string, std::string> kSessions = {
      {"StartUpTextsAreExactAndTheSameAsBothTargetsGive", "texts"},
      {"ArgumentZeroIsTheProgramsPathAndTheTailArrivesUnchanged", "texts"},
      {"PortsStubsVectorsCountsAndTheWaitWorkOnDos", "platform-cpu"},
      {"ConsoleWriterWrapsScrollsAndKeepsTheStartBackground", "platform"},
      {"StandardOutputOnTheConsoleWritesAtTheCursorAndKeepsCellAttributes", "platform"},
      {"KeysAreReadThroughDosWithExtendedKeysAndCtrlC", "platform"},
      {"DivideErrorAndUserBreakRunTheCleanupAndEndWithStatusZero", "platform"},
      {"OrvaneKeyOneWithNoCardTimesOutOnTheFirstPairAndEndsCleanly", "orvane"},
      {"OrvaneKeepsTheBackgroundThatTheScreenHadAtStart", "orvane-blue"},
      {"KettorWithNoCardCountsEveryReadBackAndReportsErrorsInRed", "kettor"},
      {"KettorStoppedByAKeyReportsTheInterruptionInRed", "kettor-key"},
      {"ACtrlCDuringTheSoakEndsItByOutcomeAlikeWhereDosBoxMakesNoCheck", "kettor-ctrl-c"},
      {"OrvautoWithNoCardReportsEveryTestFailedWithTheirCountAsErrorlevel", "orvauto"},
      {"OrvautoRunsTheTestsInTheOrderGivenAndPutsTheDosVectorBack", "orvauto"},
      {"OrvautoRefusalsAndAMissingOrvaneGiveErrorlevel255WithTheReason", "orvauto"},
      {"KitFloppyRunsKettorAndOrvautoFromDriveAAndTheHandbooksBatchFileWorks", "kit"},
  };
  const auto it = kSessions.find(test);
  return it == kSessions.end() ? "" : it->second;
}

struct Suite {
  std::optional<fs::path> dosbox;
  std::string skip_reason;
  std::map<std::string, std::unique_ptr<Session>> sessions;
};

Suite *g_suite = nullptr;

class DosBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_suite = new Suite;
    g_suite->dosbox = find_dosbox();
    if (!g_suite->dosbox) {
      g_suite->skip_reason = "dosbox is not installed: the DOSBox tests are skipped";
      return;
    }
    if (!fs::exists(kBin / "orvane.exe") || !fs::exists(kBin / "dostest" / "dosrun.exe")) {
      g_suite->skip_reason = "the DOS executables are not built (ORVANE_DOS is off)";
      return;
    }
    // Only the sessions of the tests that run now (ctest runs one test per process).
    std::set<std::string> wanted;
    const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    for (int i = 0; i < suite->total_test_count(); ++i) {
      const ::testing::TestInfo *test = suite->GetTestInfo(i);
      if (test->should_run()) wanted.insert(session_of(test->name()));
    }
    auto add = [&](const std::string &name, std::vector<std::string> lines,
                   std::map<std::string, std::string> files = {}) {
      if (wanted.count(name) == 0) return;
      g_suite->sessions[name] = std::make_unique<Session>(name, std::move(lines), std::move(files));
    };
    add("texts", texts_session());
    add("platform", platform_session());
    add("platform-cpu", {dosrun("P1", "66", "f", "platchk.exe cpu")});
    add("orvane", {dosrun("O1", kCardVector, orvane_script("07"), "orvane.exe 300 5")});
    add("orvane-blue", {dosrun("O2", kCardVector, orvane_script("1F"), "orvane.exe 300 5")});
    add("kettor",
        {dosrun("K1", kCardVector, std::string("a07,d18,s,") + kEnter, "kettor.exe 300 1"),
         dosrun("K3", kCardVector, std::string("a07,d18,s,") + kEnter, "kettor.exe 300 1", false)});
    add("kettor-key",
        {dosrun("K2", kCardVector, std::string("a07,d9,") + kSpace + ",e,d9,s," + kEnter,
                "kettor.exe 300 0")});
    add("kettor-ctrl-c",
        {dosrun("K4", kCardVector, std::string("a07,d9,") + kCtrlC + ",e,d9,s," + kEnter,
                "kettor.exe 300 0")});
    add("orvauto", orvauto_session());
    if (wanted.count("kit") != 0 && fs::exists(kKit / "orvane.img")) {
      add("kit", kit_session(),
          {{"orvane.img", read_file(kKit / "orvane.img")}, {"CARD.BAT", handbook_batch_file()}});
    }
    for (auto &[name, session] : g_suite->sessions)
      session->start(*g_suite->dosbox);
  }

  static void TearDownTestSuite() {
    if (g_suite != nullptr) {
      double longest = 0;
      for (auto &[name, session] : g_suite->sessions) {
        session->finish();
        longest = std::max(longest, session->seconds());
      }
      if (!g_suite->sessions.empty()) {
        std::cout << "[ DOSBox   ] " << g_suite->sessions.size()
                  << " sessions side by side, the longest " << longest << " s\n";
      }
    }
    delete g_suite;
    g_suite = nullptr;
  }

  void SetUp() override {
    if (!g_suite->skip_reason.empty()) GTEST_SKIP() << g_suite->skip_reason;
  }

  // The running test's session, finished; the test fails if it did not end in time.
  static const Session &session() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Session &s = *g_suite->sessions.at(session_of(test));
    const std::string failure = s.finish();
    EXPECT_EQ(failure, "");
    return s;
  }
};

// ---------------------------------------------------------------------------------------------

TEST_F(DosBoxTest, StartUpTextsAreExactAndTheSameAsBothTargetsGive) {
  const Session &s = session();
  for (const auto &c : kTextCases) {
    SCOPED_TRACE(std::string(c.id) + ": " + c.program + " [" + c.tail + "]");
    const std::string dos = s.file(std::string(c.id) + ".OUT");
    EXPECT_EQ(dos, cp866(*c.expected));
    EXPECT_EQ(s.file(std::string(c.id) + ".ERL"), "0\r\n") << "ERRORLEVEL is not 0";
    const BenchRun bench = run_bench(c.program, c.tail, std::nullopt);
    EXPECT_EQ(bench.status, 0);
    EXPECT_EQ(bench.out, dos) << "the emulated PC wrote other bytes";
  }
}

TEST_F(DosBoxTest, ArgumentZeroIsTheProgramsPathAndTheTailArrivesUnchanged) {
  const Session &s = session();
  EXPECT_EQ(s.file("A01.OUT"),
            "argc=10\r\n[C:\\PLATCHK.EXE]\r\n[args]\r\n[a]\r\n[b c]\r\n[d]\r\n[e f]\r\n[g]\r\n"
            "[\"h\"]\r\n[x]\r\n[y]\r\n");
  // " tail  x<tab>y<tab> "a b" and the carriage return after it: spaces, tabs and quotes as typed.
  EXPECT_EQ(s.file("A02.OUT"),
            "020 074 061 069 06C 020 020 078 009 079 009 020 022 061 020 062 00D \r\n");
}

TEST_F(DosBoxTest, PortsStubsVectorsCountsAndTheWaitWorkOnDos) {
  const Session &s = session();
  const DosrunResult res{s.file("P1.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.vector_kept("66")) << res.text;
  EXPECT_TRUE(res.vector_kept("00")) << res.text;

  std::stringstream out(s.file("P1.OUT"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << s.file("P1.OUT");
  // dosrun filled the free memory with A5h: the start-up cleared .bss and ran the constructor.
  EXPECT_EQ(lines[0], "constructor 42 bss 1\r");
  EXPECT_EQ(lines[1], "ports 05A\r");  // the slave mask register keeps what is written
  EXPECT_EQ(lines[2], "pit mode 3\r");
  EXPECT_EQ(lines[3], "stubs distinct 1 stable 1 segment 1\r");
  EXPECT_EQ(lines[4], "vector installed 1 restored 1\r");
  // Every register of the interrupted code, segment registers and flags included, came back.
  EXPECT_EQ(lines[5], "int changed 000\r");
  EXPECT_EQ(lines[6], "count 257\r");  // body a once, body b once
  // The body ran with the program's segments, on the private stack, with interrupts off and
  // the direction flag clear although the interrupted code had it set.
  EXPECT_EQ(lines[7], "body ss 1 ds 1 es 1 stack 1 if 0 df 0\r");
  EXPECT_EQ(lines[8], "wait 0: 0 ticks\r");
  // 1000 ms from the edge of a 54.9 ms timer tick: 18 whole ticks at least, never fewer.
  int ticks = -1;
  ASSERT_EQ(std::sscanf(lines[9].c_str(), "wait 1000: %d ticks", &ticks), 1);
  EXPECT_GE(ticks, 18);
  EXPECT_LE(ticks, 20);
  ASSERT_EQ(std::sscanf(lines[10].c_str(), "wait 20x50: %d ticks", &ticks), 1);
  EXPECT_GE(ticks, 18);
  EXPECT_LE(ticks, 21);
}

TEST_F(DosBoxTest, ConsoleWriterWrapsScrollsAndKeepsTheStartBackground) {
  const Session &s = session();
  EXPECT_TRUE(DosrunResult{s.file("P2.RES")}.has("exit=00 type=00"));
  EXPECT_EQ(s.file("P2.OUT"),
            "1,4\r\n80,5\r\n37,11\r\n1,11\r\n1,11\r\n2,11\r\n4,12\r\n2,25\r\n1,25\r\n");

  // The screen started blank in white on blue (1Fh); red and green keep the blue background.
  // Two scrolls moved everything up by two rows.
  std::string expected;
  for (int i = 0; i < 2000; ++i)
    expected += std::string(" \x1F");
  auto put = [&](int col, int row, char ch, uint8_t attr) {
    expected[((row - 1) * 80 + col - 1) * 2] = ch;
    expected[((row - 1) * 80 + col - 1) * 2 + 1] = (char)attr;
  };
  for (int c = 1; c <= 80; ++c)
    put(c, 1, 'A', 0x14);
  for (int c = 1; c <= 79; ++c)
    put(c, 3, 'B', 0x14);
  put(1, 9, 'X', 0x14);
  put(2, 9, 'b', 0x14);
  put(1, 10, '\t', 0x14);
  put(2, 10, '\v', 0x14);
  put(3, 10, '\f', 0x14);
  put(1, 23, 'Z', 0x12);
  for (int c = 1; c <= 80; ++c)
    put(c, 24, ' ', 0x12);  // the row the first scroll brought in
  put(80, 24, 'W', 0x12);
  for (int c = 1; c <= 80; ++c)
    put(c, 25, ' ', 0x12);
  const auto copies = screen_copies(s.file("P2.SCR"));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].cells, expected);
  EXPECT_EQ(copies[0].col, 1);
  EXPECT_EQ(copies[0].row, 25);
  EXPECT_FALSE(copies[0].cursor_visible);
}

TEST_F(DosBoxTest, StandardOutputOnTheConsoleWritesAtTheCursorAndKeepsCellAttributes) {
  const Session &s = session();
  const auto copies = screen_copies(s.file("P3.SCR"));
  ASSERT_EQ(copies.size(), 1u);
  const Screen &screen = copies[0];
  EXPECT_EQ(trimmed(screen.row_text(1)), "abcd");
  EXPECT_EQ(screen.row_attrs(1).substr(0, 10), "14141F1F1F");
  EXPECT_EQ(trimmed(screen.row_text(2)), "hfg");  // "\r" went back to column 1
  EXPECT_EQ(screen.row_attrs(2).substr(0, 8), "14141F1F");
  EXPECT_EQ(screen.col, 2);
  EXPECT_EQ(screen.row, 2);
}

TEST_F(DosBoxTest, KeysAreReadThroughDosWithExtendedKeysAndCtrlC) {
  const Session &s = session();
  EXPECT_TRUE(DosrunResult{s.file("P4.RES")}.has("exit=00 type=00"));
  // F1 reads as 0 and then 59, waiting in between; Ctrl-C reads as 3 and raises no break. The
  // script types Ctrl-C only once the program waits in the key read (07h), which makes no check
  // on MS-DOS, on DOSBox and on the bench alike. Typed before the key-waiting test (0Bh) it would
  // be a break on MS-DOS and on the bench, but a key on DOSBox 0.74, which makes no check there.
  EXPECT_EQ(s.file("P4.OUT"),
            "waiting 0 key 0\r\nwaiting -1 key 59\r\nwaiting 0 key 97\r\nwaiting 0 key 3\r\n");
}

TEST_F(DosBoxTest, DivideErrorAndUserBreakRunTheCleanupAndEndWithStatusZero) {
  const Session &s = session();
  for (const char *id : {"P5", "P6"}) {
    SCOPED_TRACE(id);
    const DosrunResult res{s.file(std::string(id) + ".RES")};
    EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
    EXPECT_TRUE(res.vector_kept("66")) << "the cleanup did not put the vector back\n" << res.text;
    EXPECT_TRUE(res.vector_kept("00")) << "the divide-error vector was not put back\n" << res.text;
  }
  EXPECT_EQ(s.file("P5.OUT"), "divide\r\ncleanup\r\n");
  EXPECT_EQ(s.file("P6.OUT"), "break\r\ncleanup\r\n");
}

// Each copy of the DOS screen is the emulated PC's screen at the same point of the same keys.
void expect_screens_match_bench(const std::vector<Screen> &copies, const std::string &program,
                                const std::string &tail, const std::vector<std::string> &keys,
                                bool redirected = true) {
  ASSERT_EQ(copies.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("screen copy " + std::to_string(i) + ", benchsim keys [" + keys[i] + "]");
    const BenchRun bench = run_bench(program, tail, keys[i], redirected);
    ASSERT_TRUE(bench.screen.is_object());
    const auto dos = describe(copies[i]);
    const auto host = describe(bench.screen);
    for (size_t line = 0; line < dos.size() && line < host.size(); ++line) {
      EXPECT_EQ(dos[line], host[line]) << (line < 25 ? "row " + std::to_string(line + 1) : "");
    }
  }
}

TEST_F(DosBoxTest, OrvaneKeyOneWithNoCardTimesOutOnTheFirstPairAndEndsCleanly) {
  const Session &s = session();
  const DosrunResult res{s.file("O1.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.has("steps=11/11")) << res.text;
  EXPECT_TRUE(res.vector_kept(kCardVector)) << "the card's vector changed\n" << res.text;
  EXPECT_TRUE(res.vector_kept("00")) << res.text;
  EXPECT_EQ(s.file("O1.OUT"), "");  // no byte moved, so no progress dot

  const auto copies = screen_copies(s.file("O1.SCR"));
  ASSERT_EQ(copies.size(), 4u);
  const Screen &result = copies[1];
  EXPECT_EQ(trimmed(result.row_text(14)), kRs232Title);
  EXPECT_EQ(trimmed(result.row_text(15)), pair_timeout("300", "308"));
  for (int c = 1; c <= 78; ++c)
    EXPECT_EQ(result.attr(c, 15), 0x04) << "column " << c;
  EXPECT_FALSE(result.cursor_visible);
  EXPECT_TRUE(copies[0].cursor_visible);

  expect_screens_match_bench(copies, "orvane", "300 5", {"", "1", "1{space}", "1{space}{esc}"});
}

TEST_F(DosBoxTest, OrvaneKeepsTheBackgroundThatTheScreenHadAtStart) {
  const Session &s = session();
  const DosrunResult res{s.file("O2.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.vector_kept(kCardVector)) << res.text;
  const auto copies = screen_copies(s.file("O2.SCR"));
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(copies[0].attr(19, 1), 0x1F);  // white heading on blue
  EXPECT_EQ(copies[0].attr(1, 4), 0x17);   // light grey on blue
  EXPECT_EQ(copies[1].attr(1, 15), 0x14);  // the red timeout message on blue
  EXPECT_EQ(copies[1].attr(1, 16), 0x17);  // the prompt
  // Esc cleared the screen in the current attribute and left the cursor hidden.
  const Screen &last = copies[3];
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(last.row_text(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(last.row_attrs(r), repeat("17", 80)) << "row " << r;
  }
  EXPECT_FALSE(last.cursor_visible);
}

TEST_F(DosBoxTest, KettorWithNoCardCountsEveryReadBackAndReportsErrorsInRed) {
  const Session &s = session();
  const DosrunResult res{s.file("K1.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.vector_kept(kCardVector)) << res.text;
  // Every byte but FFh reads back as FFh from the floating bus: 255 errors per channel.
  const std::string out = s.file("K1.OUT");
  EXPECT_EQ(out, cp866(kettor_heading("1", "300") + kettor_status(1, 255) + kettor_status(1, 510) +
                       kettor_status(1, 765)));
  EXPECT_EQ(run_bench("kettor", "300 1", "{wait:500}{enter}").out, out);

  const auto copies = screen_copies(s.file("K1.SCR"));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(trimmed(copies[0].row_text(2)), kKettorErrors);
  EXPECT_EQ(copies[0].attr(1, 2), 0x04);
  EXPECT_EQ(trimmed(copies[0].row_text(3)), kKettorAnyKey);
  EXPECT_EQ(copies[0].attr(1, 3), 0x07);
  expect_screens_match_bench({copies[0]}, "kettor", "300 1", {""});

  // Standard output on the screen: the header and the status line in place, then the report.
  const auto on_screen = screen_copies(s.file("K3.SCR"));
  ASSERT_EQ(on_screen.size(), 2u);
  EXPECT_TRUE(DosrunResult{s.file("K3.RES")}.has("exit=00 type=00"));
  expect_screens_match_bench({on_screen[0]}, "kettor", "300 1", {""}, false);
}

TEST_F(DosBoxTest, KettorStoppedByAKeyReportsTheInterruptionInRed) {
  const Session &s = session();
  const DosrunResult res{s.file("K2.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.has("steps=6/6")) << res.text;
  const std::string out = s.file("K2.OUT");
  const std::string header = cp866(kettor_heading("0", "300"));
  ASSERT_EQ(out.substr(0, header.size()), header);
  // Three status lines for every pass that ran, the error count growing by 255 a channel.
  std::string expected = header;
  const size_t lines = std::count(out.begin() + header.size(), out.end(), '\r');
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(lines % 3, 0u);
  for (size_t k = 0; k < lines; ++k) {
    expected += cp866(kettor_status((int)(k / 3 + 1), (int)(255 * (k + 1))));
  }
  EXPECT_EQ(out, expected);

  const auto copies = screen_copies(s.file("K2.SCR"));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].attr(1, 2), 0x04);
  expect_screens_match_bench({copies[0]}, "kettor", "300 0", {"{wait:100}{space}"});
}

TEST_F(DosBoxTest, ACtrlCDuringTheSoakEndsItByOutcomeAlikeWhereDosBoxMakesNoCheck) {
  // MS-DOS takes a Ctrl-C waiting at kettor's key check between two passes (0Bh) as a break,
  // echoes it into the redirected output and runs the program's int 23h handler, which ends it;
  // the bench does the same. DOSBox 0.74 makes no check there: the Ctrl-C is a key, which stops
  // the soak like any other, and the verdict's prompt then waits for Enter. So the two are
  // compared by outcome: on both the soak stops between two passes, after whole passes, and the
  // program ends with ERRORLEVEL 0.
  const Session &s = session();
  const DosrunResult res{s.file("K4.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  EXPECT_TRUE(res.has("steps=6/6")) << res.text;  // DOSBox: Enter answered the prompt
  const std::string dosbox = s.file("K4.OUT");
  EXPECT_EQ(dosbox.find("^C"), std::string::npos);
  const auto copies = screen_copies(s.file("K4.SCR"));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].attr(1, 2), 0x04);  // DOSBox: the red "interrupted" verdict

  const BenchRun bench = run_bench("kettor", "300 0", "{wait:500}{ctrl+c}{wait:500}{enter}");
  EXPECT_EQ(bench.status, 0);
  std::string out = bench.out;
  const size_t echo = out.find("^C\r\n");
  ASSERT_NE(echo, std::string::npos) << "the bench made no break of the Ctrl-C";
  out.erase(echo, 4);
  const std::string header = cp866(kettor_heading("0", "300"));
  for (const std::string *o : std::vector<const std::string *>{&dosbox, &out}) {
    ASSERT_EQ(o->substr(0, header.size()), header);
    EXPECT_EQ(std::count(o->begin() + static_cast<long>(header.size()), o->end(), '\r') % 3, 0);
  }
  ASSERT_TRUE(bench.screen.is_object());
  EXPECT_EQ(bench.screen["attrs"][1].get<std::string>().substr(0, 2), "07");  // no verdict
}

TEST_F(DosBoxTest, OrvautoWithNoCardReportsEveryTestFailedWithTheirCountAsErrorlevel) {
  const Session &s = session();
  EXPECT_EQ(masked(s.file("OA1.OUT")), cp866(orvauto_report("14", 2)));
  EXPECT_EQ(s.file("OA1.ERL"), "2\r\n");
  // The emulated PC runs orvauto too (the native target has no EXEC): the same bytes but for
  // the date and time, status 2.
  const BenchRun emulated = run_target("--dos", "orvauto", "300 5", std::nullopt, true);
  EXPECT_EQ(emulated.status, 2);
  EXPECT_EQ(masked(emulated.out), masked(s.file("OA1.OUT")));
}

TEST_F(DosBoxTest, OrvautoRunsTheTestsInTheOrderGivenAndPutsTheDosVectorBack) {
  const Session &s = session();
  const DosrunResult res{s.file("OA2.RES")};
  EXPECT_TRUE(res.has("exit=04 type=00")) << res.text;
  EXPECT_TRUE(res.vector_kept("21")) << "the int 21h hook was not undone\n" << res.text;
  EXPECT_EQ(masked(s.file("OA2.OUT")), cp866(orvauto_report("4411", 4)));
  // orvane's Esc cleared the screen; orvauto's report went to the file, not to the screen.
  const auto copies = screen_copies(s.file("OA2.SCR"));
  ASSERT_EQ(copies.size(), 1u);
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(trimmed(copies[0].row_text(r)), "") << "row " << r;
}

TEST_F(DosBoxTest, OrvautoRefusalsAndAMissingOrvaneGiveErrorlevel255WithTheReason) {
  const Session &s = session();
  for (const auto &c : kOrvautoRefusals) {
    SCOPED_TRACE(std::string(c.id) + ": " + c.command);
    EXPECT_EQ(s.file(std::string(c.id) + ".OUT"), cp866(c.expected));
    EXPECT_EQ(s.file(std::string(c.id) + ".ERL"), "255\r\n");
  }
}

TEST_F(DosBoxTest, KitFloppyRunsKettorAndOrvautoFromDriveAAndTheHandbooksBatchFileWorks) {
  if (g_suite->sessions.count("kit") == 0) GTEST_SKIP() << "the kit is not built";
  const Session &s = session();
  const DosrunResult res{s.file("KT1.RES")};
  EXPECT_TRUE(res.has("exit=00 type=00")) << res.text;
  const std::string kettor = s.file("KT1.OUT");
  EXPECT_EQ(kettor, cp866(kettor_heading("1", "300") + kettor_status(1, 255) +
                          kettor_status(1, 510) + kettor_status(1, 765)));
  EXPECT_EQ(run_bench("kettor", "300 1", "{wait:500}{enter}").out, kettor);

  EXPECT_EQ(masked(s.file("KT2.OUT")), cp866(orvauto_report("14", 2)));
  EXPECT_EQ(masked(run_target("--dos", "orvauto", "300 5", std::nullopt, true).out),
            masked(s.file("KT2.OUT")));
  EXPECT_EQ(s.file("KT2.ERL"), "2\r\n");

  ASSERT_NE(handbook_batch_file().find("ORVAUTO 300 5 14 > CARD.TXT"), std::string::npos);
  EXPECT_EQ(masked(s.file("CARD.TXT")), cp866(orvauto_report("14", 2)));
}

}  // namespace
