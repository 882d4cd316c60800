/*
 * Works out how much memory the process may use and formats sizes for messages. The machine's
 * physical memory comes from GlobalMemoryStatusEx on Windows or from sysconf pages times page size
 * elsewhere; on Linux it is lowered to the smallest control-group limit found from the process's
 * group up to the root. CurveBudget sums the bytes the workers' curves hold in relaxed atomics
 * shared across threads.
 */
#include "lab/memory_limit.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <cerrno>
#include <cstdlib>
#include <fstream>
#endif

namespace qx::lab {
namespace {

// Both the start value of a search for the lowest limit and the cap for sizes that would not fit
// in int64_t.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

int64_t physical_memory() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys > static_cast<DWORDLONG>(kNoLimit)
               ? kNoLimit
               : static_cast<int64_t>(status.ullTotalPhys);
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    // Compared before multiplying, so a product past int64_t is clamped rather than overflowing.
    return pages > kNoLimit / size ? kNoLimit : static_cast<int64_t>(pages) * size;
#endif
}

#ifdef __linux__
// The number a control group's limit file holds; "max" or no file: none (0).
int64_t limit_in(const std::string& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    // A word not wholly digits, such as "max", an out-of-range number, or 0 all give 0: no limit.
    if (errno != 0 || end == word.c_str() || *end != '\0' || v == 0) return 0;
    return v > static_cast<unsigned long long>(kNoLimit) ? kNoLimit : static_cast<int64_t>(v);
}

bool lists_memory(const std::string& controllers) {
    size_t start = 0;
    for (;;) {
        size_t comma = controllers.find(',', start);
        // For the last name comma is npos, so the length is huge and compare takes the rest of the
        // string: "cpu,memory" fails on "cpu", then matches at 4.
        if (controllers.compare(start, comma - start, "memory") == 0) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// The lowest memory limit of the process's control group and of those above
// it: cgroup v2's memory.max or v1's memory.limit_in_bytes. In a container
// the mount shows the container's own group as its root, so the walk up
// ends there.
int64_t control_group_limit() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    int64_t lowest = kNoLimit;
    while (std::getline(in, line)) {
        // "0::/path" (v2) or "4:memory:/path" (v1).
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string root, file;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "/memory.max";
        } else if (lists_memory(controllers)) {
            root = "/sys/fs/cgroup/memory";
            file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        std::string path = line.substr(second + 1);
        // An empty path reads the root's own file once and then ends the walk below.
        if (path == "/") path.clear();
        for (;;) {
            std::string name = root;
            name.append(path).append(file);
            int64_t v = limit_in(name);
            if (v > 0 && v < lowest) lowest = v;
            if (path.empty()) break;
            size_t slash = path.rfind('/');
            // Drops the last component: "/a/b" becomes "/a", then "", then the loop ends after the
            // root.
            path.erase(slash == std::string::npos ? 0 : slash);
        }
    }
    return lowest == kNoLimit ? 0 : lowest;
}
#endif

}  // namespace

int64_t machine_memory() noexcept {
    int64_t memory = physical_memory();
#ifdef __linux__
    try {
        int64_t group = control_group_limit();
        // A group limit also stands in when the physical memory is unknown (0).
        if (group > 0 && (memory == 0 || group < memory)) memory = group;
    } catch (const std::exception&) {
        // Without the group's limit, the machine's memory.
    }
#endif
    return memory;
}

std::string gigabytes(int64_t bytes, bool round_up) {
    // Tenths of a gigabyte: 61,234,000,000 bytes is 612.34, giving "61.2 GB", or "61.3 GB" rounded
    // up.
    double tenths = static_cast<double>(bytes) / 1e8;
    tenths = round_up ? std::ceil(tenths) : std::floor(tenths);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", tenths / 10);
    return text;
}

std::string grouped(int64_t n) {
    std::string digits = std::to_string(n);
    size_t first = n < 0 ? 1 : 0;
    // Steps back from the end; `first` skips a minus sign, so -123 gets no comma and -1234567
    // becomes "-1,234,567".
    for (size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

void CurveBudget::take(int64_t bytes) {
    curves_.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the earlier total, so `now` includes this curve; its bytes stay counted
    // even when it throws.
    int64_t now = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (limit_ > 0 && now > limit_) {
        exceeded_.store(true, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
}

}  // namespace qx::lab
