/*
 * Writes log records to one file and moves that file aside when the local day changes. The
 * constructor works out the first rotation time, and from then on the check made before each
 * record compares the clock with it. A rotation closes the file, renames it after the day it
 * covers, prunes old dated files, reopens the path and sets the next rotation time. There is no
 * timer, so an idle process rotates only when its next record arrives.
 */
#include "platform/log/midnight_rotating_file_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/files/c_file.hpp"
#include "platform/log/local_time.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"

namespace platform::log {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::string date_text(const std::tm& tm) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

system_clock::time_point file_mtime(const fs::path& file) {
    auto ft = fs::last_write_time(file);
    return std::chrono::time_point_cast<system_clock::duration>(std::chrono::file_clock::to_sys(ft));
}

// Keeps what was already rotated under that name: the new records are appended to it.
void move_or_append(const fs::path& from, const fs::path& to) {
    // The target may exist already, and a rename could replace it, so renaming is left to the case
    // where the name is free.
    if (!fs::exists(to)) {
        fs::rename(from, to);
        return;
    }
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    if (!out) {
        throw std::runtime_error("Failed to append rotated log " + system::path_to_utf8(from) + " to " +
                                 system::path_to_utf8(to));
    }
    in.close();
    fs::remove(from);
}

}  // namespace

system_clock::time_point next_local_midnight(system_clock::time_point t) {
    std::tm tm = local_tm(t);
    // mktime normalises the fields, so a day past the end of the month is fine: 29 February 2024
    // becomes day 30, which is 1 March. The -1 makes mktime find out for itself whether daylight
    // saving applies at that midnight. A time exactly at midnight yields the following one.
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

MidnightRotatingFileSink::MidnightRotatingFileSink(fs::path file, unsigned max_rotated, Clock clock)
    : file_(std::move(file)), max_rotated_(max_rotated), clock_(std::move(clock)) {
    std::error_code ec;
    // Checked before open(), which creates a missing file. A file left from an earlier day is
    // dated by its last write: written on 4 March and reopened on 5 March, it gets a rotation time
    // of 5 March 00:00, already past, so the first record rotates it.
    const bool existed = fs::exists(file_, ec);
    rotation_time_ = next_local_midnight(existed ? file_mtime(file_) : clock_());
    open();
    keep_batches();
}

MidnightRotatingFileSink::~MidnightRotatingFileSink() {
    if (!stream_) return;
    // This has to happen here, while the stream is open and this class's write_records can still
    // be called; the base destructor would be too late.
    write_kept();
    std::fclose(stream_);
}

void MidnightRotatingFileSink::open() {
    stream_ = files::open_c_file(file_, "ab");
    if (!stream_) {
        throw fs::filesystem_error("Cannot open log file", file_, std::error_code(errno, std::generic_category()));
    }
    // Records come whole, one or a batch at a time: each goes to the system in one write.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
}

// Kept records belong to the day that is ending: they go into the file before it is rotated.
void MidnightRotatingFileSink::before_record() {
    if (clock_() < rotation_time_) return;
    write_kept();
    rotate();
}

void MidnightRotatingFileSink::write_records(std::string_view records) {
    std::fwrite(records.data(), 1, records.size(), stream_);
}

void MidnightRotatingFileSink::rotate() {
    std::fclose(stream_);
    stream_ = nullptr;
    // The day that began at the midnight before the rotation time: noon of that day avoids DST edges.
    const std::tm covered = local_tm(rotation_time_ - std::chrono::hours(12));
    // += extends the file name itself, where /= would add a path component. With a rotation time
    // of 6 March 2024 00:00, "app.log" becomes "app.log.2024-03-05", even if the first later
    // record comes days afterwards.
    fs::path rotated = file_;
    rotated += "." + date_text(covered);
    std::error_code ec;
    if (fs::exists(file_, ec)) move_or_append(file_, rotated);
    delete_old_rotations();
    open();
    // Taken from the clock and not by adding a day, so idle days are skipped and days of 23 or 25
    // hours come out right.
    rotation_time_ = next_local_midnight(clock_());
}

void MidnightRotatingFileSink::delete_old_rotations() const {
    if (max_rotated_ == 0) return;
    const std::string prefix = system::path_to_utf8(file_.filename()) + ".";
    static const std::regex date_pattern(R"(\d{4}-\d{2}-\d{2})");
    std::vector<std::pair<std::string, fs::path>> rotated;  // (date, path)
    for (const auto& entry : fs::directory_iterator(file_.parent_path().empty() ? "." : file_.parent_path())) {
        const std::string name = system::path_to_utf8(entry.path().filename());
        // Only the exact prefix followed by the ten characters of a date counts, so other files in
        // the directory are never deleted.
        if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string date = name.substr(prefix.size());
        if (std::regex_match(date, date_pattern)) rotated.emplace_back(std::move(date), entry.path());
    }
    if (rotated.size() <= max_rotated_) return;
    // Dates written as year, month, day sort as text in time order, so the oldest come first. With
    // 62 files and a limit of 60, the loop below removes indexes 0 and 1.
    std::sort(rotated.begin(), rotated.end());
    for (std::size_t i = 0; i + max_rotated_ < rotated.size(); ++i) {
        // A file that cannot be removed is passed over without an exception, so logging continues;
        // the next rotation tries it again.
        std::error_code ec;
        fs::remove(rotated[i].second, ec);
    }
}

unsigned max_rotated_log_count() {
    const auto raw = system::environment_variable("ZAT_SERVER_MAX_ROTATED_LOG_COUNT");
    if (!raw) return 60;
    std::string text(*raw);
    // For text of blanks alone the search returns npos and everything is erased; the empty result
    // is then rejected below.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    unsigned value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no minus sign for an unsigned type and reports overflow, and the end check
    // refuses trailing text, so "-1" and "60x" both throw.
    if (text.empty() || err != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("ZAT_SERVER_MAX_ROTATED_LOG_COUNT must be a whole number, not '" + *raw + "'");
    }
    return value;
}

}  // namespace platform::log
