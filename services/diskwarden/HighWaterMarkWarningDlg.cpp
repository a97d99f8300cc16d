/*
 * Holds what the high-water warning shows and what the user answered, while m_view puts it on the
 * screen. The constructor measures the volume and turns the figures into text. OnOK and OnCancel
 * record the answer and hide the window, which tells a caller watching its visibility that the
 * choice can be read.
 */
#include "HighWaterMarkWarningDlg.h"

#include <cstdio>

namespace korvia::services {

namespace {

std::string MegabyteText(std::uint64_t megabytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%d MB", static_cast<int>(megabytes));
    return text;
}

}  // namespace

HighWaterMarkWarningDlg::HighWaterMarkWarningDlg(int highWatermark, int lowWatermark, std::string storageDirectory,
                                                 const VolumeMeter& meter)
    : m_strStorageDirectory(std::move(storageDirectory)),
      m_nHighWatermark(highWatermark),
      m_nLowWatermark(lowWatermark) {
    FillDiskStatus(meter);
}

HighWaterMarkWarningDlg::~HighWaterMarkWarningDlg() = default;

void HighWaterMarkWarningDlg::FillDiskStatus(const VolumeMeter& meter) {
    // A volume that cannot be measured shows zeros rather than figures of nothing.
    auto volume = meter ? meter(m_strStorageDirectory) : std::nullopt;
    // Zero figures also keep the subtraction below from wrapping around.
    if (!volume || volume->total == 0 || volume->free > volume->total) volume = VolumeFigures{};
    const std::uint64_t totalMiB = volume->total >> 20;
    const std::uint64_t remainingMiB = volume->free >> 20;
    m_nUsedPercent = volume->total ? static_cast<int>((volume->total - volume->free) * 100 / volume->total) : 0;
    m_strTotal = MegabyteText(totalMiB);
    m_strRemaining = MegabyteText(remainingMiB);
    // Taken from the two rounded figures, so the texts add up: 100.5 MiB in total with 40.7 free
    // shows 100, 40 and 60.
    m_strUsed = MegabyteText(totalMiB - remainingMiB);
}

bool HighWaterMarkWarningDlg::Show() {
    if (!m_view) return false;
    m_bVisible = 1;
    m_view->Present();
    return true;
}

void HighWaterMarkWarningDlg::Hide() {
    m_bVisible = 0;
    if (m_view) m_view->Conceal();
}

// Without a view there is no input that could end the program.
bool HighWaterMarkWarningDlg::Pump() { return !m_view || m_view->Pump(); }

void HighWaterMarkWarningDlg::OnOK(int checkedButton) {
    // The choice is set before Hide, so it is already there when the window stops being visible.
    // Any button but kSuspendButton permits receiving.
    m_nChoice = checkedButton == kSuspendButton ? 1 : 0;
    Hide();
}

void HighWaterMarkWarningDlg::OnCancel() {
    // Cancelling also takes back an earlier choice to suspend.
    m_nChoice = 0;
    Hide();
}

}  // namespace korvia::services
