// The one list of the command families wired into korvia. The frame's table (CommandTable.cpp) is
// the registry's key: an id of its command rows goes to the family that claims it, in the table's
// order (first match wins); the ids the table does not list go to the families in this order.
// The window's own commands go before them (MainFrame.cpp); the series windows' table with the
// views' message map stands behind them all.
#include "FrameComposition.h"

#include "WireCine.h"
#include "WireDisplay.h"
#include "WireFiles.h"
#include "WireFilters.h"
#include "WireFusion.h"
#include "WireHologram.h"
#include "WireImageCommands.h"
#include "WireKeyImages.h"
#include "WireOutput.h"
#include "WirePagePrint.h"
#include "WirePrint.h"
#include "WirePrinters.h"
#include "WireProtocolDesk.h"
#include "WireProtocols.h"
#include "WireRatio.h"
#include "WireRenderer3D.h"
#include "WireScrapbook.h"
#include "WireScreenLayout.h"
#include "WireSeriesWindow.h"
#include "WireSpine.h"
#include "WireSplitSeries.h"
#include "WireSubtraction.h"
#include "WireTemplates.h"
#include "WireThumbnails.h"
#include "WireToolBars.h"
#include "WireVideoExport.h"
#include "WireView.h"
#include "WireVolume.h"
#include "korvia/viewer/app/CommandTable.h"

namespace korvia::viewer::app {

void RegisterSeriesWindowTable(CommandRegistry& registry, MainFrame& frame);  // FrameCommandWiring.cpp

void ComposeFrameCommands(CommandRegistry& registry, MainFrame& frame, FrameServices& services) {
    RegisterRenderer3DCommands(registry, services);
    RegisterHologramCommands(registry, services);
    RegisterVolumeCommands(registry, services);
    RegisterViewsCommands(registry, services);
    RegisterProtocolsCommands(registry, services);
    RegisterDisplayCommands(registry, services);
    RegisterImageCommands(registry, services);
    RegisterSubtractionCommands(registry, services);
    RegisterVideoExportCommands(registry, services);
    RegisterSplitSeriesCommands(registry, services);
    RegisterFiltersCommands(registry, services);
    RegisterThumbnailsCommands(registry, services);
    RegisterFilesCommands(registry, services);
    RegisterCompanionsCommands(registry, services);
    RegisterHelpCommands(registry, services);
    RegisterBurnCommands(registry, services);
    RegisterAnalysisCommands(registry, services);
    RegisterImportCommands(registry, services);
    RegisterToolbarsCommands(registry, services);
    RegisterDialogsCommands(registry, services);
    RegisterFusionCommands(registry, services);
    RegisterSeriesWindowCommands(registry, services);
    RegisterKeyImagesCommands(registry, services);
    RegisterScrapbookCommands(registry, services);
    RegisterOutputCommands(registry, services);
    RegisterDicomPrintCommands(registry, services);
    RegisterCineCommands(registry, services);
    RegisterPagePrintCommands(registry, services);
    RegisterScreenLayoutCommands(registry, services);
    RegisterPrintersCommands(registry, services);
    RegisterTemplatesCommands(registry, services);
    RegisterSpineCommands(registry, services);
    RegisterRatioCommands(registry, services);
    RegisterProtocolDeskCommands(registry, services);
    RegisterSeriesWindowTable(registry, frame);

    std::vector<CommandIds> rows;
    for (const TableEntry& entry : FrameTable())
        if (entry.kind == EntryKind::Command) rows.push_back({entry.first, entry.last});
    registry.KeyOn(std::move(rows));
}

}  // namespace korvia::viewer::app
