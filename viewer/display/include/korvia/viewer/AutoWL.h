// A window width and centre from a grey frame's stored values, in modality units: a histogram
// method trimmed per modality, or the full range of the values (method 16).
#pragma once

#include <string>
#include <vector>

namespace korvia::viewer {

class CAutoWL {
public:
    static constexpr int kFullRange = 16;

    CAutoWL(int rows, int columns, int pixelRepresentation, int highBit, const std::string& photometric,
            double rescaleSlope, double rescaleIntercept, const std::string& modality, const unsigned char* pixels);
    virtual ~CAutoWL() = default;

    void SetPixels(const unsigned char* pixels) { pixels_ = pixels; }
    // Method 16 runs the full-range method, any other the histogram method. Without pixels both
    // results are 0.
    void GetWindowLevel(float* width, float* centre, int method);

    int GetMinimum() const { return minimum_; }
    int GetRange() const { return range_; }
    const std::vector<int>& GetHistogram() const { return histogram_; }

private:
    int Sample(int i) const;
    template <typename F>
    void ForEachSample(F&& f) const;
    void Histogram();
    void FullRange();

    int centre_ = 0;
    int width_ = 0;
    const unsigned char* pixels_;
    std::string photometric_;
    int columns_, rows_;
    std::string modality_;
    std::vector<int> histogram_;
    int pixelRepresentation_;
    int highBit_;
    int pixelCount_;
    int range_ = 0;
    int minimum_ = 0;
    int bins_ = 256;
    double slope_, intercept_;
    bool rescale_ = true;
};

}  // namespace korvia::viewer
