// Processor identification and topology through the CPUID instruction, and two system queries.
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <netdb.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "TimingInternal.h"
#include "korvia/general/Timing.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Reads processor facts once into a shared record and answers later queries from it. Most of the
// exported functions decode bits of that record, while the frequency and APIC ID queries measure
// or read the hardware afresh. Counting processors moves the calling thread across the CPUs, reads
// the APIC ID on each one it reaches and splits it into package, core and thread parts. Where
// CPUID is not available the raw registers read as zero and the record keeps its initial values.
#define KORVIA_HAVE_CPUID 1
#else
#define KORVIA_HAVE_CPUID 0
#endif

namespace {

struct Processor {
    bool gathered = false;
    std::uint32_t highest = 0;
    // Twelve characters plus the terminator, the same length as a real vendor string, so a fixed
    // 13-byte copy works either way.
    char vendor[13] = "no CPUID    ";
    char name[49] = "UNKNOWN CPU";
    std::uint32_t signature = 0, brand = 0, features = 0, otherVendor = 1;
    std::uint32_t logicalPerPackage = 0;
    // Minus one means not yet worked out; 0 and 1 are cached answers.
    int htSupported = -1;
    std::string topology;
};
Processor cpu;

// Fills r in the order EAX, EBX, ECX, EDX, which the callers index by position.
void cpuid(std::uint32_t leaf, std::uint32_t sub, std::uint32_t r[4]) {
#if KORVIA_HAVE_CPUID
    __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#else
    (void)leaf;
    (void)sub;
    r[0] = r[1] = r[2] = r[3] = 0;
#endif
}

Processor& gather() {
    if (cpu.gathered) return cpu;
    cpu.gathered = true;
#if KORVIA_HAVE_CPUID
    cpu.highest = __get_cpuid_max(0, nullptr);
    std::uint32_t r[4];
    cpuid(0, 0, r);
    // CPUID returns the vendor text in EBX, EDX, ECX order, so the register order r[1], r[3], r[2]
    // is deliberate.
    std::memcpy(cpu.vendor, &r[1], 4);
    std::memcpy(cpu.vendor + 4, &r[3], 4);
    std::memcpy(cpu.vendor + 8, &r[2], 4);
    cpu.vendor[12] = '\0';
    cpu.otherVendor = std::strcmp(cpu.vendor, "GenuineIntel") != 0;
    if (cpu.highest >= 1) {
        cpuid(1, 0, r);
        cpu.signature = r[0];
        cpu.brand = r[1];
        cpu.features = r[3];
    }
    // The name takes three leaves of 16 bytes each, so it is read only if the last of them,
    // 0x80000004, exists.
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            cpuid(0x80000002u + i, 0, r);
            std::memcpy(cpu.name + 16 * i, r, 16);
        }
        cpu.name[48] = '\0';
    }
#endif
    return cpu;
}

// Gives the number of bits needed to number count items from zero: 6 items have a highest index of
// 5 and need 3 bits, 8 items also need 3, and 0 or 1 item needs none.
int width(std::uint32_t count) {
    int bits = 0;
    for (std::uint32_t x = count > 0 ? count - 1 : 0; x; x >>= 1) ++bits;
    return bits;
}

// The position in this table is the brand index itself, so entries cannot be reordered or dropped.
const char* const kBrands[] = {
    "This processor does not support the brand identification feature",
    "Intel(R) Celeron(R) processor",
    "Intel(R) Pentium(R) III processor",
    "Intel(R) Pentium(R) III Xeon(TM) processor",
    "Intel(R) Pentium(R) III processor",
    "Reserved (5)",
    "Mobile Intel(R) Pentium(R) III processor-M",
    "Mobile Intel(R) Celeron(R) processor",
    "Intel(R) Pentium(R) 4 processor",
    "Intel(R) Pentium(R) 4 processor",
    "Intel(R) Celeron(R) processor",
    "Intel(R) Xeon(TM) processor",
    "Intel(R) Xeon(TM) processor MP",
    "Reserved (13)",
    "Mobile Intel(R) Pentium(R) 4 processor-M",
    "Mobile Intel(R) Celeron(R) processor",
    "Intel(R) Pentium(R) M processor (ID=16)",
    "Mobile Genuine Intel(R) processor",
    "Intel(R) Celeron(R) M processor",
    "Mobile Intel(R) Celeron(R) processor",
    "Intel(R) Celeron(R) processor",
    "Mobile Genuine Intel(R) processor",
    "Intel(R) Pentium(R) M processor",
};

std::string domainName;

}  // namespace

// Picks the nearest multiple of 50000 or 66666.66 kHz. For 1340000 the candidates are 1350000,
// 1300000, 1399999.86 and 1333333.2; the last is only 6666.8 away, so the result is 1333333 after
// truncation.
std::uint32_t korvia::general::SnapFrequency(std::uint32_t measuredKHz) {
    const double f = measuredKHz;
    const double a = 50000.0 * std::ceil(f / 50000.0), b = a - 50000.0;
    const double c = 66666.66 * std::ceil(f / 66666.66), d = c - 66666.66;
    // Starting best at f with strict comparisons keeps a small nonzero reading from snapping to 0:
    // 10000 becomes 50000.
    double result = a, best = f;
    if (a - f < best) best = a - f;
    if (f - b < best) result = b, best = f - b;
    if (c - f < best) result = c, best = c - f;
    if (f - d < best) result = d, best = f - d;
    return static_cast<std::uint32_t>(result);
}

const char* korvia::general::BrandText(std::uint32_t index, std::uint32_t family, std::uint32_t model,
                                       std::uint32_t stepping) {
    constexpr std::uint32_t count = sizeof kBrands / sizeof kBrands[0];
    // Both an older family and an index past the table fall back to the first text, which also
    // guards the array access below.
    if (family < 6 || index >= count) return kBrands[0];
    if (family == 6 && model >= 9) return "Intel(R) Pentium(R) M processor";
    if (family == 15 && model == 1 && stepping == 3) return index == 14 || index == 15 ? "Intel(R) Xeon(TM) processor" : "";
    return kBrands[index];
}

extern "C" {

std::uint32_t IAcpuid_supported(void) { return gather().highest; }

// The registers are both input and output: EAX supplies the leaf and ECX the subleaf, with 0 used
// for a null pointer. Both are read before any result is stored.
void IAcpuid32(std::uint32_t* eax, std::uint32_t* ebx, std::uint32_t* ecx, std::uint32_t* edx) {
    std::uint32_t r[4];
    cpuid(eax ? *eax : 0, ecx ? *ecx : 0, r);
    if (eax) *eax = r[0];
    if (ebx) *ebx = r[1];
    if (ecx) *ecx = r[2];
    if (edx) *edx = r[3];
}

int IAcpuid_vendorid(char* vendor13) {
    Processor& p = gather();
    if (vendor13) std::memcpy(vendor13, p.vendor, 13);
    return KORVIA_HAVE_CPUID;
}

const char* IAcpuid_model_name(void) { return gather().name; }

// Returns the plain 4-bit fields without adding the extended ones: signature 0x906EA yields family
// 6, model 14, stepping 10. On a 0 return the outputs are left untouched.
int IAcpuid_model(std::uint32_t* type, std::uint32_t* family, std::uint32_t* model, std::uint32_t* stepping,
                  std::uint32_t* features) {
    Processor& p = gather();
    if (p.highest < 1) return 0;
    if (type) *type = (p.signature >> 12) & 3;
    if (family) *family = (p.signature >> 8) & 15;
    if (model) *model = (p.signature >> 4) & 15;
    if (stepping) *stepping = p.signature & 15;
    if (features) *features = p.features;
    return 1;
}

const char* IAcpuid_get_brand_string(void) {
    Processor& p = gather();
    return korvia::general::BrandText(p.brand & 0xFF, (p.signature >> 8) & 15, (p.signature >> 4) & 15, p.signature & 15);
}

std::uint32_t IAcpuid_frequency(std::uint32_t milliseconds) {
#if KORVIA_HAVE_CPUID
    // Also keeps the division below from dividing by zero.
    if (milliseconds == 0) milliseconds = 1;
    std::uint64_t start = ChronoNow();
    std::uint64_t tsc0 = __rdtsc();
    // Spins instead of sleeping, so the call occupies a CPU for the whole interval. Ticks per
    // millisecond are the same as kHz, the unit SnapFrequency expects.
    while (ChronoNow() - start < std::uint64_t{milliseconds} * 1000000ull) {
    }
    std::uint64_t tsc1 = __rdtsc();
    auto f = static_cast<std::uint32_t>((tsc1 - tsc0) / milliseconds);
    return korvia::general::SnapFrequency(f);
#else
    (void)milliseconds;
    return 0;
#endif
}

int IAMMX_supported(void) { return (gather().features >> 23) & 1; }
int IASIMD_fp_OS_supported(void) { return KORVIA_HAVE_CPUID; }  // SSE is part of the 64-bit baseline
int IAXMMX_supported(void) { return ((gather().features >> 25) & 1) && IASIMD_fp_OS_supported(); }
int IASSE2_supported(void) { return ((gather().features >> 26) & 1) && IASIMD_fp_OS_supported(); }

int IAHT_supported(void) {
    Processor& p = gather();
    if (p.htSupported < 0) {
        bool family = ((p.signature >> 8) & 0xF) == 0xF || ((p.signature >> 20) & 0xF) != 0;
        p.htSupported = family && !p.otherVendor && ((p.features >> 28) & 1);
    }
    return p.htSupported;
}

std::uint32_t IALogicalProcPerPhysicalProc(void) {
    Processor& p = gather();
    // Zero doubles as the mark for not yet read, so a processor that reports 0 is asked again on
    // the next call.
    if (!p.logicalPerPackage) {
        std::uint32_t r[4];
        cpuid(1, 0, r);
        p.logicalPerPackage = (r[1] >> 16) & 0xFF;
    }
    return p.logicalPerPackage;
}

std::uint32_t IACorePerPhysicalProc(void) {
    Processor& p = gather();
    // Leaf 4 is consulted only for an Intel processor that has the feature bit set and reports
    // that leaf; otherwise one core is assumed.
    if (!((p.features >> 28) & 1) || p.otherVendor || p.highest < 4) return 1;
    std::uint32_t r[4];
    cpuid(4, 0, r);
    // The top six bits of EAX hold the core count minus one.
    return (r[0] >> 26) + 1;
}

// The answer belongs to the CPU the thread is running on at that moment, which is why IACPUCount
// pins the thread before calling this.
std::uint32_t IAGetAPIC_ID(void) {
    std::uint32_t r[4];
    cpuid(1, 0, r);
    return r[1] >> 24;
}

int IACPUCount(std::uint32_t* logical, std::uint32_t* cores, std::uint32_t* packages) {
    cpu_set_t process;
    CPU_ZERO(&process);
    // Returns 6 without touching the outputs unless the process may run on as many CPUs as are
    // online, since a partial view would give wrong totals.
    if (sched_getaffinity(0, sizeof process, &process) != 0 || CPU_COUNT(&process) != get_nprocs()) return 6;
    Processor& p = gather();
    std::uint32_t l = IALogicalProcPerPhysicalProc(), c = IACorePerPhysicalProc();
    if (l == 0) l = 1;
    if (c == 0) c = 1;
    // With 16 logical processors and 8 cores, t is 2, the thread part takes 1 bit and the core
    // part 3, so the masks are 0x1, 0xE and 0xF0. APIC ID 0x1B then splits into thread 1, core 0xA
    // and package 0x10.
    std::uint32_t t = l / c ? l / c : 1;
    int smtBits = width(t);
    int coreBits = width(IAHT_supported() || ((p.features >> 28) & 1) ? c : 1);
    std::uint32_t smtMask = (1u << smtBits) - 1;
    std::uint32_t coreMask = ((1u << coreBits) - 1) << smtBits;
    std::uint32_t packageMask = 0xFFu & ~((1u << width(l)) - 1);
    std::set<std::uint32_t> coreIds, packageIds;
    std::uint32_t counted = 0;
    p.topology.clear();
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (!CPU_ISSET(i, &process)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(i, &one);
        // A CPU that cannot be selected is skipped and stays out of all three totals.
        if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
        sched_yield();
        std::uint32_t apic = IAGetAPIC_ID();
        std::uint32_t smt = apic & smtMask, core = apic & coreMask, package = apic & packageMask;
        char line[160];
        std::snprintf(line, sizeof line,
                      "  AffinityMask = %x; Initial APIC = %d; Physical ID = %d, Core ID = %d,  SMT ID = %d\n",
                      i < 32 ? 1u << i : 0u, static_cast<int>(apic), static_cast<int>(package),
                      static_cast<int>(core), static_cast<int>(smt));
        p.topology += line;
        // Core numbers repeat between packages, so the package bits are joined in to keep the
        // cores distinct.
        coreIds.insert(package | core);
        packageIds.insert(package);
        ++counted;
    }
    // Gives the thread back the mask read at the start; otherwise it would stay pinned to the last
    // CPU visited.
    sched_setaffinity(0, sizeof process, &process);
    sched_yield();
    auto coreCount = static_cast<std::uint32_t>(coreIds.size());
    auto packageCount = static_cast<std::uint32_t>(packageIds.size());
    if (logical) *logical = counted;
    if (cores) *cores = coreCount;
    if (packages) *packages = packageCount;
    // Codes 0 to 2 mean one core per package and 3 to 5 mean several. Within each group the code
    // tells apart no thread sharing, sharing possible but not seen, and sharing seen: 16 logical
    // processors on 8 cores in one package with t at 2 gives 4.
    if (coreCount <= packageCount) return t == 1 ? 2 : counted <= coreCount ? 1 : 0;
    return t == 1 ? 3 : counted <= coreCount ? 5 : 4;
}

// The text is filled by IACPUCount and rebuilt by its next full run, so the pointer should not be
// kept across such a call.
const char* IAGet3LevelSubIDStr(void) { return gather().topology.c_str(); }

long Osmirsysconf(int name) {
    if (name == 506) {
        // Both start at 1 because IACPUCount may return early without storing anything. With 16
        // logical processors on 8 cores the result is 8192 / 2 = 4096.
        std::uint32_t logical = 1, cores = 1;
        IACPUCount(&logical, &cores, nullptr);
        std::uint32_t perCore = cores ? logical / cores : 1;
        return 8192 / (perCore ? perCore : 1);
    }
    if (name == 508) return 64;
    return 22;
}

// Takes the first word after the first domain or search keyword and caches at most 128 characters
// of it. The fallback text is not cached, so a later call reads the configuration again.
const char* Osmirgetdomainname(void) {
    if (!domainName.empty()) return domainName.c_str();
    std::ifstream resolv("/etc/resolv.conf");
    std::string line;
    while (std::getline(resolv, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if ((key == "domain" || key == "search") && !value.empty()) {
            domainName = value.substr(0, 128);
            return domainName.c_str();
        }
    }
    return "unknown";
}

}  // extern "C"
