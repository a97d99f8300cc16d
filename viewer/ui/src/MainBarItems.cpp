// The command items of the main bar in their initial button order.
#include <algorithm>
#include <map>

#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/MiniBarManager.h"

namespace korvia::viewer::ui {

namespace {
struct Entry {
    int command;
    std::vector<int> subItems;
};

// Before the edition group.
const std::vector<Entry> kFirstItems = {
    {6301, {}}, {6337, {}}, {6458, {}}, {6338, {}}, {57601, {}}, {6372, {}},
    {6329, {8116, 8117, 8118, 8119, 8120, 6123}}, {6309, {8100, 8101, 8121, 6122, 6124}}, {6440, {}},
    {6303, {8400, 8401, 8402, 8403}}, {6304, {}}, {6311, {6127, 6128, 6129, 6130, 6131}}, {6330, {}},
    {6331, {8500, 8501, 8502}}, {6380, {}}, {6300, {}}, {6310, {}}, {6132, {}}, {6323, {}}, {6322, {}},
    {6336, {}}, {6409, {}}, {6408, {}}, {6307, {}}, {6413, {}}, {6327, {}}, {6333, {}}, {6419, {}},
    {6334, {}}, {6365, {}}, {6335, {}}, {6324, {}}, {6326, {}}, {6312, {}}, {6308, {}}, {6383, {}},
    {6444, {}}, {6445, {}}, {6306, {}}, {6305, {}}, {6313, {}}, {6316, {}}, {6332, {}}, {6371, {}},
    {6381, {}}, {6384, {}}, {6320, {}}, {6321, {}}, {6314, {}}, {6317, {}}, {6319, {}}, {6318, {}}};
const std::vector<int> kVeterinaryItems = {6400, 6406, 6407, 6442, 6443};
const std::vector<Entry> kLastItems = {
    {6500, {7001}}, {6424, {6431, 6430, 6449, 6432, 6422}}, {6426, {6415, 6416, 6417, 6418, 6420, 6421}},
    {6427, {6510}}, {6429, {}}, {6436, {}}, {6395, {8139}}, {6397, {}}, {6396, {}}, {6394, {}},
    {6450, {6462, 6459, 6460, 6461, 8503}}, {6451, {}}, {6452, {}}, {6471, {6472, 6473}}, {6453, {}},
    {6454, {}}, {6455, {}}, {6456, {6463, 65000, 225}}, {6457, {8790, 8791}}, {6464, {227}}, {6465, {}},
    {6466, {}}, {6467, {}}, {6468, {}}, {6550, {}}};
// The splash advances after these items (6424: before its sub-items).
const std::vector<int> kSplashAfter = {8121, 6131, 6419, 6371, 6424, 6436};

// Colour normal, colour disabled, grey normal, grey disabled of the small size.
const std::map<int, std::array<int, 4>> kBitmaps = {
    {6301, {473, 551, 712, 654}}, {6458, {794, 795, 796, 797}}, {6454, {197, 195, 199, 201}},
    {6550, {6551, 6552, 6553, 6554}}, {6329, {444, 514, 683, 622}}, {6304, {448, 564, 687, 667}},
    {6311, {449, 563, 688, 666}}, {6309, {445, 573, 684, 676}}, {6307, {478, 546, 717, 649}},
    {6327, {480, 544, 719, 647}}, {6330, {450, 574, 689, 677}}};
}  // namespace

std::array<int, 4> SmallBitmapsOf(int command) {
    auto it = kBitmaps.find(command);
    if (it != kBitmaps.end()) return it->second;
    // The other buttons' bitmaps are numbered after their command.
    return {command * 10, command * 10 + 1, command * 10 + 2, command * 10 + 3};
}

std::optional<BitmapOwner> OwnerOfBitmap(int resourceId) {
    for (const auto& [command, ids] : kBitmaps)
        for (int i = 0; i < 4; ++i)
            if (ids[static_cast<std::size_t>(i)] == resourceId) return BitmapOwner{command, i};
    const int command = resourceId / 10, variant = resourceId % 10;
    // a command with bitmaps of its own has none numbered after it
    if (variant > 3 || kBitmaps.count(command)) return std::nullopt;
    auto listed = [&](const std::vector<Entry>& entries) {
        for (const Entry& e : entries)
            if (e.command == command) return true;
        return false;
    };
    const bool known = listed(kFirstItems) || listed(kLastItems) ||
                       std::find(kVeterinaryItems.begin(), kVeterinaryItems.end(), command) != kVeterinaryItems.end();
    if (!known) return std::nullopt;
    return BitmapOwner{command, variant};
}

std::array<int, 12> TwelveOf(const std::array<int, 4>& small) {
    return {small[0], small[1], 0, 0, 0, 0, small[2], small[3], 0, 0, 0, 0};
}

void CKorviaToolBarManager::CreateItems() {
    auto step = [&](int command) {
        for (int after : kSplashAfter)
            if (after == command) Host().StepSplash(100);
    };
    auto make = [&](const Entry& e) {
        MakeItem(e.command, -1, TwelveOf(SmallBitmapsOf(e.command)));
        if (e.command == 6424) step(e.command);
        for (int sub : e.subItems) {
            MakeItem(sub, e.command, {});
            step(sub);
        }
        if (e.command != 6424) step(e.command);
    };
    for (const Entry& e : kFirstItems) make(e);
    if (Host().IsVeterinaryVersion())
        for (int command : kVeterinaryItems) make({command, {}});
    for (const Entry& e : kLastItems) make(e);
    builderCommands_ = {6329, 6309, 6311, 6332, 6381, 6331, 6310, 6306, 6305, 6313, 6316, 6455, 6454, 6456, 6450};
}

}  // namespace korvia::viewer::ui
