// The resampling of a planned stack while its slices arrive: worker threads map the pages of the
// voxel block ahead of the slices and fill each output slice between source slices as soon as
// the sources it reads are in their places, so that little is left once the last slice is added.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// One output slice k of the resampling: a copy of source slice copyOf, or a blend of sources j - 1
// and j at t, cubic over j - 2 .. j + 1. Sources below keepFrom are no longer read from here on.
struct CkvResampleStep {
    std::uint64_t k = 0;
    int copyOf = -1;
    int j = 0;
    float t = 0.0f;
    bool cubic = false;
    int keepFrom = 0;
};

// The output slices between the first and the last, for sources at positions (relative to the
// first, ascending) kept in output slices `kept`, in a block of `depth` slices `spacing` apart.
std::vector<CkvResampleStep> ResampleSteps(const std::vector<double>& positions, const std::vector<std::uint64_t>& kept,
                                           std::uint64_t depth, double spacing);
// Fills dst for an interpolated step from its sources (p0 and p3 only read for a cubic one).
void FillResampleStep(const CkvResampleStep& step, std::uint16_t* dst, const std::uint16_t* p0, const std::uint16_t* a,
                      const std::uint16_t* b, const std::uint16_t* p3, std::uint64_t values);

class CkvPlannedFill {
public:
    CkvPlannedFill() = default;
    ~CkvPlannedFill() { Stop(); }
    CkvPlannedFill(const CkvPlannedFill&) = delete;
    CkvPlannedFill& operator=(const CkvPlannedFill&) = delete;

    // Starts the workers on the block. sources: per kept slice, its place in the block; rankOf:
    // per slice in the order they are added, its kept slice (-1: dropped). Interpolated steps
    // only. stop and progress are the volume's; each step done adds progressStep.
    void Start(std::uint16_t* block, std::uint64_t bytes, std::uint64_t sliceValues, std::vector<CkvResampleStep> steps,
               std::vector<const std::uint16_t*> sources, std::vector<long long> rankOf, const std::atomic<int>& stop,
               std::atomic<double>& progress, double progressStep, unsigned threads);
    // Slice `added` (in the order of adding) is in its place.
    void Arrived(std::size_t added);
    // A stop was asked for: waiting workers look at it.
    void Wake();
    // No slice comes any more: works on this thread too until every step is done and the workers
    // have ended. False when a stop ended it or a slice never came.
    bool Finish();
    // Ends the workers, leaving what is not done.
    void Stop();

private:
    void Work();
    bool Runnable() const { return next_ < steps_.size() && need_[next_] < ready_; }

    std::uint16_t* block_ = nullptr;
    std::uint64_t bytes_ = 0, sliceValues_ = 0;
    std::vector<CkvResampleStep> steps_;
    std::vector<std::size_t> need_;  // per step: the highest kept slice it reads
    std::vector<const std::uint16_t*> sources_;
    std::vector<long long> rankOf_;
    std::vector<char> arrived_;
    const std::atomic<int>* stopAsked_ = nullptr;
    std::atomic<double>* progress_ = nullptr;
    double progressStep_ = 0.0;

    std::mutex lock_;
    std::condition_variable wake_, finished_;
    std::size_t ready_ = 0;  // kept slices 0 .. ready_ - 1 are all in place
    std::size_t next_ = 0, done_ = 0;
    bool closed_ = false, ended_ = false;
    std::atomic<std::uint64_t> nextChunk_{0};
    std::vector<std::thread> threads_;
};
