// A shell script run in a real terminal: a tmux server of its own (its own socket), one
// pane, keys sent as a user types them. The script leaves its results in files of a
// temporary directory; the pane is kept after it ends so that it can still be read.
#pragma once

#include <chrono>
#include <string>

class TmuxSession {
public:
    explicit TmuxSession(const std::string& script);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // tmux send-keys arguments, e.g. "x" or "Enter z".
    void SendKeys(const std::string& keys);
    // Resizes the window, as a user drags its edge.
    void Resize(int columns, int rows);
    // Closes the terminal, as closing its window does: the tmux server goes, and with it
    // the terminal of everything that runs in it.
    void Close();
    std::string Pane();
    // The same with each line the terminal wrapped joined again into one row.
    std::string JoinedPane();
    // The same with the escape sequences of its colours and attributes.
    std::string PaneWithEscapes();
    // `stty -a` of the pane's terminal, as another terminal would read it.
    std::string TerminalModes();
    bool WaitForPane(const std::string& text, std::chrono::milliseconds timeout);

    const std::string& Directory() const { return directory_; }
    std::string Path(const std::string& name) const { return directory_ + "/" + name; }
    // The file's content once it exists and holds this text; empty after the timeout.
    std::string WaitForFile(const std::string& name, const std::string& text, std::chrono::milliseconds timeout) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::string Tmux(const std::string& arguments);

    std::string directory_;
    std::string socket_;
};
