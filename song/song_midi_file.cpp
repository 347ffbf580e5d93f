// Reading a MIDI file: the chunk layout checked here, the events read by libsmf in a child process
// (on Windows, which has no fork, in this one).
#include "song/song_midi_file.h"

#include <smf.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr unsigned LIBSMF_SECONDS_MAX = 60; // a child still reading after this is stopped
// What the child may send: 16 bytes per event, and a 16 MiB file has fewer than 8 million events.
constexpr std::size_t REPLY_SIZE_MAX = 256u << 20;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunk layout, checked before libsmf reads the file: libsmf trusts the header's counts and a
// chunk's length further than the bytes go.
bool check_structure(const std::uint8_t *d, std::size_t size, int *tracks, int *ppq, std::string *error) {
    if (size > MIDI_FILE_SIZE_MAX) {
        *error = "larger than " + std::to_string(MIDI_FILE_SIZE_MAX) + " bytes (16 MiB)";
        return false;
    }
    if (size < 14 || std::string(reinterpret_cast<const char *>(d), 4) != "MThd") {
        *error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    if (be32(d + 4) != 6) {
        *error = "the MThd header is " + std::to_string(be32(d + 4)) + " bytes long, not 6";
        return false;
    }
    const int format = d[8] << 8 | d[9];
    *tracks = d[10] << 8 | d[11];
    const int division = d[12] << 8 | d[13];
    if (format == 2) {
        *error = "type 2 (independent patterns) is not supported; types 0 and 1 are";
        return false;
    }
    if (format > 2) {
        *error = "unknown MIDI file type " + std::to_string(format);
        return false;
    }
    if (*tracks < 1 || (format == 0 && *tracks != 1)) {
        *error = "a type " + std::to_string(format) + " file with " + std::to_string(*tracks) + " tracks";
        return false;
    }
    if (division & 0x8000) {
        *error = "SMPTE time (frames per second) is not supported; only ticks per quarter note";
        return false;
    }
    if (division == 0) {
        *error = "0 ticks per quarter note";
        return false;
    }
    *ppq = division;
    std::size_t at = 14;
    int found = 0;
    while (found < *tracks) {
        if (size - at < 8) {
            *error = "the file ends before track " + std::to_string(found + 1) + " of " +
                     std::to_string(*tracks) + " (truncated)";
            return false;
        }
        const std::uint32_t length = be32(d + at + 4);
        if (length > size - at - 8) {
            *error = "chunk " + std::to_string(found + 1) + " reaches past the end of the file (truncated)";
            return false;
        }
        if (std::string(reinterpret_cast<const char *>(d + at), 4) == "MTrk") ++found;
        at += 8 + length;
    }
    return true;
}

// libsmf reports through glib's log; its first message becomes our error instead of lines on stderr.
void capture_log(const gchar *, GLogLevelFlags, const gchar *message, gpointer user) {
    auto *first = static_cast<std::string *>(user);
    if (first->empty() && message) *first = message;
}

MidiFileEvent event_record(const smf_event_t *e) {
    MidiFileEvent r{};
    r.tick = e->time_pulses;
    r.length = e->midi_buffer_length > 0 ? static_cast<std::uint32_t>(e->midi_buffer_length) : 0;
    if (e->midi_buffer) std::memcpy(r.bytes, e->midi_buffer, std::min<std::size_t>(r.length, sizeof r.bytes));
    return r;
}

bool refuse(std::string *error, std::string why) {
    if (why.rfind("SMF error: ", 0) == 0) why.erase(0, 11);
    if (!why.empty() && why.back() == '.') why.pop_back();
    *error = "libsmf cannot read the file: " + why;
    return false;
}

// What libsmf read, checked against the header and for time order.
bool check_events(const MidiFile &file, int tracks, int ppq, std::string *error) {
    if (tracks != file.tracks || ppq != file.ppq)
        return refuse(error, "it read " + std::to_string(tracks) + " tracks at " + std::to_string(ppq) +
                                 " ticks per beat, the header says " + std::to_string(file.tracks) + " at " +
                                 std::to_string(file.ppq));
    std::int32_t previous = 0;
    for (const MidiFileEvent &e : file.events) {
        if (e.tick < previous) return refuse(error, "event times run backwards (past 2^31 ticks)");
        previous = e.tick;
    }
    return true;
}

#ifdef _WIN32

} // namespace

// A damaged track that makes libsmf abort ends qmsong here; the checked layout keeps out the ones
// known to.
bool midi_file_read(const std::uint8_t *data, std::size_t size, MidiFile *out, std::string *error) {
    out->events.clear();
    if (!check_structure(data, size, &out->tracks, &out->ppq, error)) return false;
    std::string complaint;
    const GLogFunc previous = g_log_set_default_handler(capture_log, &complaint);
    smf_t *smf = smf_load_from_memory(data, static_cast<int>(size));
    g_log_set_default_handler(previous, nullptr);
    // On a damaged track libsmf complains and goes on with the track cut short: a complaint refuses.
    if (!smf || !complaint.empty()) {
        if (smf) smf_delete(smf);
        return refuse(error, complaint.empty() ? "no reason given" : complaint);
    }
    const int tracks = smf->number_of_tracks, ppq = smf->ppqn;
    while (const smf_event_t *e = smf_get_next_event(smf)) out->events.push_back(event_record(e));
    smf_delete(smf);
    return check_events(*out, tracks, ppq, error);
}

#else

bool write_all(int fd, const void *bytes, std::size_t size) {
    const auto *p = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The child: reads the file with libsmf and writes to `fd` either 'E' and the complaint, or 'K',
// tracks and ppq (two int32) and the events as MidiFileEvent records.
[[noreturn]] void child_read(const std::uint8_t *data, std::size_t size, int fd, int err_fd) {
    // Faults end the child, not the caller (nor a fuzzer's handlers in it); a hang ends by alarm.
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) std::signal(sig, SIG_DFL);
    // What it would print (a failed assertion) goes to the caller, never blocking the child.
    ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
    ::dup2(err_fd, STDERR_FILENO);
    ::alarm(LIBSMF_SECONDS_MAX);
    std::string complaint;
    g_log_set_default_handler(capture_log, &complaint);
    smf_t *smf = smf_load_from_memory(data, static_cast<int>(size));
    // On a damaged track libsmf complains and goes on with the track cut short: a complaint refuses.
    if (!smf || !complaint.empty()) {
        if (complaint.empty()) complaint = "no reason given";
        const bool ok = write_all(fd, "E", 1) && write_all(fd, complaint.data(), complaint.size());
        ::_exit(ok ? 0 : 1);
    }
    const std::int32_t head[2] = {smf->number_of_tracks, smf->ppqn};
    bool ok = write_all(fd, "K", 1) && write_all(fd, head, sizeof head);
    std::vector<MidiFileEvent> batch;
    while (const smf_event_t *e = smf_get_next_event(smf)) {
        batch.push_back(event_record(e));
        if (batch.size() == 4096) {
            ok = ok && write_all(fd, batch.data(), batch.size() * sizeof batch[0]);
            batch.clear();
        }
    }
    ok = ok && write_all(fd, batch.data(), batch.size() * sizeof batch[0]);
    ::_exit(ok ? 0 : 1);
}

} // namespace

bool midi_file_read(const std::uint8_t *data, std::size_t size, MidiFile *out, std::string *error) {
    out->events.clear();
    if (!check_structure(data, size, &out->tracks, &out->ppq, error)) return false;
    int fds[2], err[2];
    if (::pipe(fds) != 0) return refuse(error, std::string("no pipe: ") + std::strerror(errno));
    if (::pipe(err) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return refuse(error, std::string("no pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {fds[0], fds[1], err[0], err[1]}) ::close(fd);
        return refuse(error, std::string("no child process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::close(err[0]);
        child_read(data, size, fds[1], err[1]);
    }
    ::close(fds[1]);
    ::close(err[1]);
    std::string reply;
    char chunk[65536];
    bool too_much = false;
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (reply.size() + static_cast<std::size_t>(n) > REPLY_SIZE_MAX) {
            too_much = true;
            ::kill(pid, SIGKILL);
            break;
        }
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // "PROGRAM: smf_load.c:559: parse_next_event: Assertion `...' failed."
    std::string printed;
    const ssize_t n = ::read(err[0], chunk, sizeof chunk - 1);
    ::close(err[0]);
    if (n > 0) printed.assign(chunk, static_cast<std::size_t>(n));
    if (printed.find(": ") != std::string::npos) printed.erase(0, printed.find(": ") + 2);
    printed.erase(std::min(printed.find('\n'), printed.size()));
    if (too_much) return refuse(error, "more events than a 16 MiB file can hold");
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM) return refuse(error, "it took longer than a minute");
        if (printed.empty()) printed = strsignal(WTERMSIG(status));
        return refuse(error, "it failed on a damaged track (" + printed + ")");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
        return refuse(error, "its reading process failed");
    if (reply[0] == 'E') return refuse(error, reply.substr(1));
    std::int32_t head[2];
    if (reply[0] != 'K' || reply.size() < 1 + sizeof head ||
        (reply.size() - 1 - sizeof head) % sizeof(MidiFileEvent) != 0)
        return refuse(error, "its reading process failed");
    const std::size_t records = reply.size() - 1 - sizeof head;
    std::memcpy(head, reply.data() + 1, sizeof head);
    out->events.resize(records / sizeof(MidiFileEvent));
    std::memcpy(out->events.data(), reply.data() + 1 + sizeof head, records);
    return check_events(*out, head[0], head[1], error);
}

#endif
