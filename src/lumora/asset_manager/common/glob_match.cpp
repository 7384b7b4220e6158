/*
 * Matches names and paths against wildcard patterns. A pattern is split at separators, and each
 * component is folded for case and turned into tokens once; match_tokens then compares one
 * component with one name. GlobWalk and GlobCover recurse over that shared component list, the
 * first reading folders from disk, the second using only the given path. Both have to treat "**"
 * and a trailing separator alike, or they would disagree about the same file.
 */
#include "lumora/asset_manager/common/glob_match.hpp"

#include <cwctype>
#include <optional>
#include <string>
#include <utility>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/text/utf8.hpp"

namespace lumora::asset_manager {
using platform::system::path_to_utf8;
namespace {

// LITERAL, ANY_ONE and SET each consume exactly one character; match_tokens handles ANY_RUN itself
// before it would call matches().
struct Token {
    enum class Kind { LITERAL, ANY_ONE, ANY_RUN, SET };

    explicit Token(Kind kind_, char32_t literal_ = 0) : kind(kind_), literal(literal_) {}

    Kind kind;
    char32_t literal;
    bool negated = false;
    // Inclusive bounds; a single member is a pair with equal ends, and a reversed range such as
    // "z-a" contains nothing.
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool matches(char32_t c) const {
        if (kind == Kind::ANY_ONE) return true;
        if (kind == Kind::LITERAL) return c == literal;
        bool in_set = false;
        for (const auto& [low, high] : ranges) in_set = in_set || (low <= c && c <= high);
        return in_set != negated;
    }
};

// ASCII letters are lowered without regard to the locale; other characters go through towlower,
// which follows the current C locale.
char32_t fold(char32_t c, bool case_sensitive) {
    if (case_sensitive) return c;
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c)));
}

// The set starting after "[" at `start`; the position after its "]", or none when it is not closed.
std::optional<std::size_t> parse_set(const std::u32string& pattern, std::size_t start, Token& token) {
    std::size_t i = start;
    token.negated = i < pattern.size() && pattern[i] == U'!';
    if (token.negated) ++i;
    const std::size_t first = i;
    // A "]" in first place is a member, so the search for the closing one starts behind it: "[]a]"
    // holds "]" and "a", while "[]" is unclosed.
    if (i < pattern.size() && pattern[i] == U']') ++i;
    while (i < pattern.size() && pattern[i] != U']') ++i;
    if (i >= pattern.size()) return std::nullopt;
    for (std::size_t k = first; k < i; ++k) {
        // A range needs an end before the closing bracket: in "[a-c]" k + 2 is below i, but in
        // "[a-]" it equals i, so "a" and "-" become separate members.
        if (k + 2 < i && pattern[k + 1] == U'-') {
            token.ranges.emplace_back(pattern[k], pattern[k + 2]);
            k += 2;
        } else {
            token.ranges.emplace_back(pattern[k], pattern[k]);
        }
    }
    return i + 1;
}

std::vector<Token> tokenize(const std::u32string& pattern) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::ANY_RUN) tokens.emplace_back(Token::Kind::ANY_RUN);
            ++i;
        } else if (c == U'?') {
            tokens.emplace_back(Token::Kind::ANY_ONE);
            ++i;
        } else if (c == U'[') {
            // A failed parse may already have set `negated`, so the token is a local that is
            // simply dropped.
            Token set(Token::Kind::SET);
            if (const auto next = parse_set(pattern, i + 1, set)) {
                tokens.push_back(std::move(set));
                i = *next;
            } else {
                tokens.emplace_back(Token::Kind::LITERAL, c);
                ++i;
            }
        } else {
            tokens.emplace_back(Token::Kind::LITERAL, c);
            ++i;
        }
    }
    return tokens;
}

// Wildcard matching with back-tracking to the last "*" only, which is enough because "*" is the one token
// that matches a variable length.
bool match_tokens(const std::vector<Token>& tokens, const std::u32string& name) {
    std::size_t t = 0;
    std::size_t n = 0;
    // The token after the latest "*" and the name position to retry from. For "a*b" against "acbb"
    // it starts as {2, 1}, moves to {2, 2} on "c", then to {2, 3} because the first "b" leaves a
    // character over; the last "b" completes the match.
    std::optional<std::pair<std::size_t, std::size_t>> last_run;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::ANY_RUN) {
            last_run = {++t, n};
        } else if (t < tokens.size() && tokens[t].matches(name[n])) {
            ++t;
            ++n;
        } else if (last_run) {
            t = last_run->first;
            n = ++last_run->second;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Kind::ANY_RUN) ++t;
    return t == tokens.size();
}

// Patterns are folded before tokenising, so range ends are lowered too: without case sensitivity
// "[A-C]" is parsed as "[a-c]".
std::u32string folded(std::string_view text, bool case_sensitive) {
    std::u32string code_points = platform::text::decode_utf8(text, platform::text::Invalid::escape);
    for (char32_t& c : code_points) c = fold(c, case_sensitive);
    return code_points;
}

// A pattern split into its components, each tokenised.
class GlobPattern {
public:
    GlobPattern(std::string_view pattern, bool case_sensitive) : case_sensitive_(case_sensitive) {
        folders_only_ = !pattern.empty() && platform::files::is_path_separator(pattern.back());
        std::size_t start = 0;
        // The extra step at the end closes the last component. "a//b/" yields "a" and "b", since
        // an empty stretch leaves i equal to start.
        for (std::size_t i = 0; i <= pattern.size(); ++i) {
            if (i < pattern.size() && !platform::files::is_path_separator(pattern[i])) continue;
            if (i > start) components_.emplace_back(pattern.substr(start, i - start));
            start = i + 1;
        }
        for (const std::string& component : components_) {
            tokens_.push_back(tokenize(folded(component, case_sensitive_)));
        }
    }

protected:
    bool component_matches(std::size_t index, std::string_view name) const {
        return match_tokens(tokens_[index], folded(name, case_sensitive_));
    }

    bool case_sensitive_;
    bool folders_only_ = false;
    std::vector<std::string> components_;
    // Parallel to components_, whose text is kept because "**" is recognised by it before tokens
    // are consulted.
    std::vector<std::vector<Token>> tokens_;
};

// Whether a pattern names a relative file path, or one of the folders it lies in, without the disk.
class GlobCover : public GlobPattern {
public:
    using GlobPattern::GlobPattern;

    bool covers(const std::vector<std::string>& path) {
        path_ = &path;
        return !components_.empty() && !path.empty() && match(0, 0);
    }

private:
    // Pattern components from `index` against path components from `at`; every path component but the
    // last is a folder.
    bool match(std::size_t index, std::size_t at) const {
        const std::size_t count = path_->size();
        // With the pattern used up, at < count means it named a containing folder. "Results/"
        // covers {"Results", "a.txt"} with at = 1 of 2, but not {"Results"}, where at equals count
        // and the name is a file's.
        if (index == components_.size()) return at < count || !folders_only_;
        if (components_[index] == "**") {
            if (index + 1 == components_.size()) return at < count;
            // Lets "**" stand for no folder first, then for one more; at + 1 < count keeps it from
            // swallowing the file name.
            return match(index + 1, at) || (at + 1 < count && match(index, at + 1));
        }
        return at < count && component_matches(index, (*path_)[at]) && match(index + 1, at + 1);
    }

    const std::vector<std::string>* path_ = nullptr;
};

class GlobWalk : public GlobPattern {
public:
    using GlobPattern::GlobPattern;

    std::vector<std::filesystem::directory_entry> run(const std::filesystem::path& folder) {
        if (!components_.empty()) visit(folder, 0);
        return std::move(matches_);
    }

private:
    void visit(const std::filesystem::path& folder, std::size_t index) {
        const bool last = index + 1 == components_.size();
        if (components_[index] == "**") {
            // The folder itself stands for "none"; as the last component it names the whole subtree.
            if (last) {
                matches_.emplace_back(folder);
                return;
            }
            // Tries the next component here, then repeats "**" in each subfolder. A pattern with
            // two "**" components can reach one entry by several routes, so matches_ may hold
            // duplicates.
            visit(folder, index + 1);
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (is_real_directory(entry)) visit(entry.path(), index);
            }
            return;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!component_matches(index, path_to_utf8(entry.path().filename()))) continue;
            if (last) {
                // is_directory() follows links, so a link to a folder satisfies a trailing
                // separator even though the branch below would not enter it.
                if (!folders_only_ || entry.is_directory()) matches_.push_back(entry);
            } else if (is_real_directory(entry)) {
                visit(entry.path(), index + 1);
            }
        }
    }

    std::vector<std::filesystem::directory_entry> matches_;
};

}  // namespace

// The pattern is not split here, so "**" acts as a single "*" and a separator is an ordinary
// character.
bool match_glob_component(std::string_view pattern, std::string_view name, bool case_sensitive) {
    return match_tokens(tokenize(folded(pattern, case_sensitive)), folded(name, case_sensitive));
}

std::vector<std::filesystem::directory_entry> find_glob_matches(const std::filesystem::path& folder,
                                                                std::string_view pattern, bool case_sensitive) {
    return GlobWalk(pattern, case_sensitive).run(folder);
}

bool glob_covers_path(std::string_view pattern, const std::vector<std::string>& components, bool case_sensitive) {
    return GlobCover(pattern, case_sensitive).covers(components);
}

}  // namespace lumora::asset_manager
