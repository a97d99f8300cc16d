// Small helpers the viewer shares: arithmetic, DICOM date and time display forms, numbered
// export file names and the search for a running program.
#pragma once

#include <functional>
#include <string>

namespace korvia::viewer::app {

struct CVector {
    double x = 0, y = 0, z = 0;
};
struct CDPoint {
    double x = 0, y = 0;
};

int Round(double value);  // value + 0.5 truncated toward zero: -2.5 gives -2
int Sign(int value);
int Sign(double value);   // -1 for a NaN
double DotProduct(CVector a, CVector b);
double VectorLength(CVector v);
CVector CrossProduct(CVector a, CVector b);
double Distance(int x1, int y1, int x2, int y2);
double Distance(CDPoint p, CDPoint q);
float ApplyRescale(float value, float slope, float intercept);

// "2005 Dec 31" from "20051231"; empty for another length; an empty month name outside 1..12.
std::string FormatDicomDate(const std::string& date);
// "09:30:00" (with seconds) or "09:30" from "0930"; a fraction after the seconds is kept.
std::string FormatDicomTime(const std::string& time, bool withSeconds);

class CFilenameGenerator {
public:
    virtual ~CFilenameGenerator() = default;
    void Init(const std::string& chosenPath, const std::string& extension);
    // "%s%04d%s", then "%s%d%s" while a file of that name exists. `warn`: the caller is told of
    // the taken name through `onExisting`.
    std::string Next(bool warn, const std::function<void(const std::string&)>& onExisting = {});

private:
    int counter_ = 1;
    std::string prefix_, extension_;
};

// A running process whose program file name equals `name` ignoring case and that `accept`, when
// given, takes; 0 in `pid` otherwise.
bool FindProcessByName(const std::string& name, unsigned long& pid, const std::function<bool(unsigned long)>& accept = {});
// Whether a process shows its windows where this one does: the same X display and Wayland socket
// in the environment it was started with. Another desktop's programs (another session's, another
// user's) are not this program's to end.
bool SharesThisDesktop(unsigned long pid);

}  // namespace korvia::viewer::app
