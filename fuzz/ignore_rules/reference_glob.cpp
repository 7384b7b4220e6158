/*
 * Decides whether an ignore pattern excludes a path, by exhaustive search at two levels.
 * reference_excludes splits the pattern at "/", and match_from walks those components along the
 * path from its root, trying each way "**" can stretch. Each ordinary pair of components goes to
 * ComponentMatcher, which backtracks over single characters. The walk hands the depth it reached
 * to a callback, which can turn that end down and so send the search on to another one.
 */
#include "ignore_rules/reference_glob.hpp"

#include <map>
#include <optional>
#include <utility>

#include "platform/text/utf8.hpp"

namespace zat_fuzz {
namespace {

// Bounds are inclusive, and a single character is stored as a pair with equal ends. With no ranges
// hit, negated alone decides the answer.
struct Set {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool negated = false;
    std::size_t end = 0;  // the position after the closing "]"
};

// The set that opens at pattern[open] == '[', or nothing when no "]" closes it.
std::optional<Set> read_set(const std::u32string& pattern, std::size_t open) {
    Set set;
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == U'!') {
        set.negated = true;
        ++i;
    }
    const std::size_t first = i;
    // A "]" in first place is stepped over, so "[]a]" holds "]" and "a", while "[]" counts as
    // unclosed.
    std::size_t close = first < pattern.size() && pattern[first] == U']' ? first + 1 : first;
    while (close < pattern.size() && pattern[close] != U']') ++close;
    if (close >= pattern.size()) return std::nullopt;
    for (std::size_t k = first; k < close;) {
        // A "-" makes a range only with a member after it: "[a-c]" gives one pair a..c, but "[a-]"
        // gives "a" and "-" separately.
        const bool range = k + 2 < close && pattern[k + 1] == U'-';
        set.ranges.emplace_back(pattern[k], range ? pattern[k + 2] : pattern[k]);
        k += range ? 3 : 1;
    }
    set.end = close + 1;
    return set;
}

// Holds references, so both strings must outlive the matcher. The memo is valid for this one pair
// of strings only; it keeps patterns with several "*" from retrying the same positions over and
// over.
class ComponentMatcher {
public:
    ComponentMatcher(const std::u32string& pattern, const std::u32string& name) : pattern_(pattern), name_(name) {}

    bool matches(std::size_t p, std::size_t n) {
        const auto key = std::make_pair(p, n);
        if (const auto found = memo_.find(key); found != memo_.end()) return found->second;
        const bool result = compute(p, n);
        memo_[key] = result;
        return result;
    }

private:
    bool compute(std::size_t p, std::size_t n) {
        if (p == pattern_.size()) return n == name_.size();
        const char32_t c = pattern_[p];
        if (c == U'*') {
            // Starting at n lets "*" take nothing, and running up to the name's size lets it take
            // the whole rest.
            for (std::size_t k = n; k <= name_.size(); ++k) {
                if (matches(p + 1, k)) return true;
            }
            return false;
        }
        // Must come after the "*" case, which can still match at the end of the name; everything
        // below reads name_[n].
        if (n == name_.size()) return false;
        if (c == U'?') return matches(p + 1, n + 1);
        if (c == U'[') {
            if (const auto set = read_set(pattern_, p)) {
                bool member = false;
                for (const auto& [low, high] : set->ranges) member = member || (low <= name_[n] && name_[n] <= high);
                return member != set->negated && matches(set->end, n + 1);
            }
        }
        return c == name_[n] && matches(p + 1, n + 1);
    }

    const std::u32string& pattern_;
    const std::u32string& name_;
    std::map<std::pair<std::size_t, std::size_t>, bool> memo_;
};

std::vector<std::u32string> pattern_components(const std::string& pattern) {
    std::vector<std::u32string> components;
    std::string current;
    // The added "/" flushes the last component, so "/a//b/" yields "a" and "b". A trailing slash
    // leaves no trace here.
    for (const char c : pattern + "/") {
        if (c != '/') {
            current += c;
        } else if (!current.empty()) {
            components.push_back(platform::text::decode_utf8(current, platform::text::Invalid::escape));
            current.clear();
        }
    }
    return components;
}

// Whether components[c..] of the pattern match path components [k..end) exactly, for some end that
// `accept(end)` takes.
template <class Accept>
bool match_from(const std::vector<std::u32string>& components, std::size_t c, const ReferencePath& path, std::size_t k,
                const Accept& accept) {
    if (c == components.size()) return accept(k);
    if (components[c] == U"**") {
        // Zero components, or one more folder entered.
        if (match_from(components, c + 1, path, k, accept)) return true;
        // Staying on the same c lets "**" take further folders, but never a component that is not
        // a real folder.
        return k < path.components.size() && path.real_folder[k + 1] && match_from(components, c, path, k + 1, accept);
    }
    if (k == path.components.size() || !reference_component_match(components[c], path.components[k])) return false;
    // A component followed by another one must name a folder to look into.
    if (c + 1 < components.size() && !path.real_folder[k + 1]) return false;
    return match_from(components, c + 1, path, k + 1, accept);
}

}  // namespace

bool reference_component_match(const std::u32string& pattern, const std::u32string& name) {
    return ComponentMatcher(pattern, name).matches(0, 0);
}

bool reference_excludes(const std::string& pattern, const ReferencePath& path) {
    const std::vector<std::u32string> components = pattern_components(pattern);
    // Also keeps back() below from being called on an empty string.
    if (components.empty()) return false;
    const bool folders_only = pattern.back() == '/';
    const bool ends_in_any = components.back() == U"**";
    const std::size_t file = path.components.size();
    return match_from(components, 0, path, 0, [&](std::size_t end) {
        // A matched folder above the file excludes it; the file itself only when its kind fits.
        if (end < file) return path.real_folder[end];
        return !ends_in_any && (!folders_only || path.folder_when_followed[end]);
    });
}

}  // namespace zat_fuzz
