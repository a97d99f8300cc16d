// HighWaterMarkWarningDlg: the disk manager's one window, as logic. It tells the user at the
// display that the image volume nears its high-water mark, shows the volume's figures (taken once,
// when it is made) and keeps the user's choice: 1 suspend receiving, 0 permit it. It never writes
// a setting; the disk manager turns the choice into "Suspend Receive Operations". What the user
// sees is a WarningView (the Qt window of the program); without one there is nobody to ask and
// the default answer, permit, stands.
#pragma once

#include <memory>
#include <string>

#include "DiskMgmt.h"

namespace korvia::services {

// The window's texts, in the base language.
namespace warning_text {
inline constexpr const char* kCaption = "High Water Mark Warning";
inline constexpr const char* kQuestion = "Korvia's disk is filling up. Do you wish to:";
inline constexpr const char* kPermit = "Permit DICOM receive operations";
inline constexpr const char* kSuspend = "Suspend DICOM receive operations";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kDiskStatus = "Disk Status";
inline constexpr const char* kStorageDirectory = "Storage Directory";
inline constexpr const char* kTotalCapacity = "Total Capacity";
inline constexpr const char* kCapacityUsed = "Capacity Used";
inline constexpr const char* kCapacityRemaining = "Capacity Remaining";
inline constexpr const char* kHighWater = "High Water";
inline constexpr const char* kLowWater = "Low Water";
}  // namespace warning_text

// What the user sees of the window.
class WarningView {
public:
    virtual ~WarningView() = default;
    // Shows the window in front of the others, its radio buttons set to the current choice.
    virtual void Present() = 0;
    virtual void Conceal() = 0;
    // Handles the input that waits; false when the program is asked to end.
    virtual bool Pump() = 0;
};

class HighWaterMarkWarningDlg : public HighWaterWarning {
public:
    // The radio buttons.
    static constexpr int kPermitButton = 1021;
    static constexpr int kSuspendButton = 1022;

    // Takes the volume's figures now; they are not taken again when the window shows later.
    HighWaterMarkWarningDlg(int highWatermark, int lowWatermark, std::string storageDirectory,
                            const VolumeMeter& meter = MeasureVolume);
    ~HighWaterMarkWarningDlg() override;

    // The face; made after the logic because it reads the figures from it.
    void SetView(std::unique_ptr<WarningView> view) { m_view = std::move(view); }
    WarningView* View() const { return m_view.get(); }

    bool Show() override;
    void Hide() override;
    bool IsVisible() const override { return m_bVisible != 0; }
    int Choice() const override { return m_nChoice; }
    bool Pump() override;

    // OK with the given radio button selected: the choice follows it; the window hides.
    void OnOK(int checkedButton);
    // Esc or the close box: the choice is permit, whichever button is selected; the window hides.
    void OnCancel();
    // The radio button that shows the current choice.
    int ChoiceButton() const { return m_nChoice == 1 ? kSuspendButton : kPermitButton; }

    const std::string& StorageDirectory() const { return m_strStorageDirectory; }
    int HighWatermark() const { return m_nHighWatermark; }
    int LowWatermark() const { return m_nLowWatermark; }
    int UsedPercent() const { return m_nUsedPercent; }
    const std::string& TotalText() const { return m_strTotal; }
    const std::string& UsedText() const { return m_strUsed; }
    const std::string& RemainingText() const { return m_strRemaining; }

private:
    void FillDiskStatus(const VolumeMeter& meter);

    std::string m_strStorageDirectory;
    int m_nHighWatermark;
    int m_nLowWatermark;
    int m_nUsedPercent = 0;
    std::string m_strTotal, m_strUsed, m_strRemaining;
    int m_nChoice = 0;
    int m_bVisible = 0;
    std::unique_ptr<WarningView> m_view;
};

}  // namespace korvia::services
