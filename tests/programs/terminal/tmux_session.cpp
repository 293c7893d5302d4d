/*
 * Runs a shell script inside a private tmux server and lets a test drive and observe it. The
 * constructor writes the script into a fresh temporary directory and starts a detached session;
 * after that, keys, resizes and pane captures are each one tmux command run through a shell pipe.
 * Results come back by polling the pane or files in that directory.
 */
#include "tmux_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Single quotes protect everything but a single quote, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The exit status is dropped, and a failed popen gives an empty string.
std::string Capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

}  // namespace

TmuxSession::TmuxSession(const std::string& script) {
    char pattern[] = "/tmp/mic-terminal-XXXXXX";
    directory_ = mkdtemp(pattern);
    static int sessions = 0;
    // The process id keeps parallel test programs apart, the counter sessions within one.
    socket_ = "mic-terminal-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before tmux starts bash on it.
    std::ofstream(Path("script.sh")) << "ulimit -c 0\ncd " << Quote(directory_) << "\nexport LANG=C.UTF-8\n"
                                     << "export PROBE_PID_FILE=" << Quote(Path("pid")) << "\n"
                                     << script << "\necho script-done > done\nsleep 60\n";
    // -f /dev/null: no user configuration; a fixed size so that boxes wrap the same way.
    Tmux("-f /dev/null new-session -d -x 100 -y 30 " +
         Quote("env -u TMUX bash --norc --noprofile " + Path("script.sh")));
}

TmuxSession::~TmuxSession() {
    // The server goes before the directory its script works in.
    Tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string TmuxSession::Tmux(const std::string& arguments) {
    return Capture("tmux -L " + socket_ + " " + arguments + " 2>&1");
}

void TmuxSession::SendKeys(const std::string& keys) { Tmux("send-keys -t 0 " + keys); }

void TmuxSession::Resize(int columns, int rows) {
    Tmux("resize-window -t 0 -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

void TmuxSession::Close() { Tmux("kill-server"); }

std::string TmuxSession::Pane() { return Tmux("capture-pane -p -t 0"); }

std::string TmuxSession::JoinedPane() { return Tmux("capture-pane -p -J -t 0"); }

std::string TmuxSession::PaneWithEscapes() { return Tmux("capture-pane -p -e -t 0"); }

std::string TmuxSession::TerminalModes() {
    // The trailing newline must go, or it would end the stty command before its redirection.
    std::string tty = Tmux("display-message -p -t 0 '#{pane_tty}'");
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    return Capture("stty -a -F " + tty + " 2>&1");
}

bool TmuxSession::WaitForPane(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Rows are separated by newlines here, so text that wraps at the pane's edge is not found.
    while (Pane().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string TmuxSession::ReadFile(const std::string& name) const {
    std::ifstream file(Path(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string TmuxSession::WaitForFile(const std::string& name, const std::string& text,
                                     std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string content = ReadFile(name);
        // A missing file reads as empty, so even an empty text waits for some content.
        if (!content.empty() && content.find(text) != std::string::npos) return content;
        if (std::chrono::steady_clock::now() > end) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
