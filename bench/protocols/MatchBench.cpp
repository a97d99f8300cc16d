// Hanging-protocol matching: a study of 20 series with 3 priors against a list of 200 protocols.
// Each protocol has the primary and one image set with CURRENT and three priors, a 2x2 screen of
// filtered display sets per image set, and the residual group.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HPEngineImpl.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"

using namespace korvia::protocols;

namespace {

constexpr int kProtocols = 200;
constexpr int kSeries = 20;
constexpr int kImagesPerSeries = 10;
// Raising this takes more than the number: ProtocolList writes image sets 2 to 4 out by hand, and
// the dates array in Studies holds exactly 1 + 3 entries.
constexpr int kPriors = 3;

// The value goes into a single-quoted attribute as it is, so it must hold no apostrophe, ampersand
// or less-than sign, or the list would no longer parse.
std::string Filter(const char* op, const std::string& value) {
    return std::string("<FilterOperation Attribute='SeriesDescription' Operator='") + op + "' Value='" + value + "'/>";
}

std::string DisplaySet(int imageSet, const std::string& filter) {
    return "<ChoiceDisplaySet><DisplaySet ImageSetNumber='" + std::to_string(imageSet) +
           "'><FilterOperationsSequence>" + filter + "</FilterOperationsSequence><MatchingImages/></DisplaySet></ChoiceDisplaySet>";
}

// Builds 200 protocols of 4 presentation groups with 4 filtered display sets each: 16 filters a
// protocol, 3200 in the list, besides the residual group. The loop's set number is both the
// group's turn and the ImageSetNumber its display sets refer to, so it has to stay within the
// Numbers 1 to 4 declared below. The remainders vary the filter values: P199 asks for "series 19"
// (199 % 20) and "axial 3" (199 % 7).
std::string ProtocolList() {
    std::string text = "<ProtocolList xmlns='" + std::string(hp::kNamespace) + "'>";
    for (int p = 0; p < kProtocols; ++p) {
        std::string groups;
        for (int set = 1; set <= 1 + kPriors; ++set) {
            groups += "<PresentationGroup Description='G'><ScreenSequence><Screen Rows='2' Columns='2'><DisplaySetSequence>" +
                      DisplaySet(set, Filter("EQUALS", "series " + std::to_string(p % kSeries))) +
                      DisplaySet(set, Filter("KEYWORDS", "axial " + std::to_string(p % 7))) +
                      DisplaySet(set, Filter("EXPRESSION", "coronal or sagittal not contrast")) +
                      DisplaySet(set, Filter("KEYWORDS_EXACT", "t1")) +
                      "</DisplaySetSequence></Screen></ScreenSequence></PresentationGroup>";
        }
        // The name is the key the benchmarks select by, so it must keep the form P0 to P199 that
        // they build themselves.
        text += "<Protocol Name='P" + std::to_string(p) +
                "' NumberOfColourScreens='1' NumberOfGrayscaleScreens='0' UID='00000000-0000-0000-0000-000000000000'>"
                "<Version Major='2' Minor='0'/><DefinitionSequence><Definition Modality='MR'/></DefinitionSequence>"
                "<ImageSetsSequence><PrimaryImageSet><TimeBasedImageSetsSequence>"
                "<TimeBasedImageSet Number='1' AbstractPriorValue='PRIMARY'/></TimeBasedImageSetsSequence></PrimaryImageSet>"
                "<ImageSet><ImageSetSelectorSequence><ImageSetSelector Attribute='Modality' Value='MR'/></ImageSetSelectorSequence>"
                "<TimeBasedImageSetsSequence><TimeBasedImageSet Number='2' AbstractPriorValue='FIRST_PRIOR'/>"
                "<TimeBasedImageSet Number='3' AbstractPriorValue='SECOND_PRIOR'/>"
                "<TimeBasedImageSet Number='4' AbstractPriorValue='THIRD_PRIOR'/></TimeBasedImageSetsSequence></ImageSet>"
                "</ImageSetsSequence><PresentationGroupSequence>" +
                groups +
                "<ResidualPresentationGroup Description='R'><ScreenSequence><Screen Rows='1' Columns='2'><DisplaySetSequence>"
                "<ResidualDisplaySet><MatchingImages/></ResidualDisplaySet><ResidualDisplaySet><MatchingImages/></ResidualDisplaySet>"
                "</DisplaySetSequence></Screen></ScreenSequence></ResidualPresentationGroup></PresentationGroupSequence></Protocol>";
    }
    return text + "</ProtocolList>";
}

// One primary study and three older ones, newest first, all MR like the protocols' definition and
// selector. The loop includes kPriors itself, giving UIDs 1.2.0 to 1.2.3.
std::string Studies() {
    std::string text = "<StudyInfoList xmlns='studies'>";
    const char* dates[] = {"20240115", "20240110", "20231127", "20220115"};
    for (int s = 0; s <= kPriors; ++s) {
        text += "<StudyInfo StudyInstanceUID='1.2." + std::to_string(s) + "' StudyDate='" + dates[s] +
                "' StudyTime='120000' Modality='MR'/>";
    }
    return text + "</StudyInfoList>";
}

// Image sets are numbered from 1 as in the protocols, series and images from 0. The five kinds
// repeat over the 20 series, so each kind comes four times in a set: series 7 is "sagittal series
// 7" (7 % 5 = 2). All ten images of a series share one description.
std::string ImagesInfo() {
    const char* kinds[] = {"axial", "coronal", "sagittal", "axial contrast", "t1 axial"};
    std::string text = "<ImageSetList>";
    for (int set = 1; set <= 1 + kPriors; ++set) {
        text += "<ImageSet ImageSetNumber='" + std::to_string(set) + "'>";
        for (int series = 0; series < kSeries; ++series) {
            std::string description = std::string(kinds[series % 5]) + " series " + std::to_string(series);
            text += "<Series>";
            for (int i = 0; i < kImagesPerSeries; ++i) {
                text += "<ImageInfo SOPInstanceUID='1.2." + std::to_string(set) + "." + std::to_string(series) + "." +
                        std::to_string(i) + "' SeriesDescription='" + description + "'/>";
            }
            text += "</Series>";
        }
        text += "</ImageSet>";
    }
    return text + "</ImageSetList>";
}

// The three documents are built and parsed once per benchmark, before its timed loop. The prefix
// hpst is bound to the same namespace that Studies() declares as its default; the image list has
// no namespace and so needs no binding.
struct Inputs {
    ComPtr<XmlDocument> protocols = XmlDocument::FromText(ProtocolList());
    ComPtr<XmlDocument> studies = XmlDocument::FromText(Studies());
    ComPtr<XmlDocument> images = XmlDocument::FromText(ImagesInfo());
    Inputs() {
        protocols->SetSelectionNamespaces(hp::kSelectionNamespaces);
        studies->SetSelectionNamespaces("xmlns:hpst='studies'");
    }
};

// The image sets are selected first, then the image list is set and matched against them. A run
// counts as good only if both calls succeed and the selection gave 4 image sets (the primary and
// three priors), so a protocol that loses a prior shows as a failure and not as a faster time.
bool SelectAndMatch(IKorviaHpEngine2* engine, Inputs& in, const std::u16string& name) {
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    if (Failed(engine->SelectImageSets(in.studies.Get(), &count, &records, name.c_str()))) return false;
    engine->SetImagesInfo(in.images.Get());
    ComPtr<IUnknown> output;
    return Succeeded(engine->Match(output.Put())) && count == 1 + kPriors;
}

// The engine is given raw pointers to the documents in `in`. Both benchmarks declare their Inputs
// before the engine, so the documents are destroyed after it; keep that order.
ComPtr<IKorviaHpEngine2> NewEngine(Inputs& in) {
    ComPtr<engine::HPEngineImpl> impl(new engine::HPEngineImpl);
    auto engine = impl.As<IKorviaHpEngine2>(IID_IKorviaHpEngine2);
    engine->SetProtocols(in.protocols.Get());
    engine->SetAliasTable(nullptr);
    return engine;
}

// The viewer's case: one protocol chosen by name out of the 200, selected and matched.
void BM_SelectAndMatchOneOf200(benchmark::State& state) {
    Inputs in;
    auto engine = NewEngine(in);
    // The last name in the list, so a search from the front would pass the 199 others first.
    const std::u16string name = u"P199";
    for (auto _ : state) {
        if (!SelectAndMatch(engine.Get(), in, name)) state.SkipWithError("matching failed");
    }
    // 4 sets of 20 series of 10 images: 800 images offered to each match, whatever the number of
    // iterations.
    state.counters["images"] = (1 + kPriors) * kSeries * kImagesPerSeries;
}
BENCHMARK(BM_SelectAndMatchOneOf200)->Unit(benchmark::kMillisecond);

// Every protocol of the list in turn.
void BM_SelectAndMatchAll200(benchmark::State& state) {
    Inputs in;
    auto engine = NewEngine(in);
    std::vector<std::u16string> names;
    // The names are converted ahead of the loop to keep the UTF-16 conversion out of the measured
    // time.
    for (int p = 0; p < kProtocols; ++p) names.push_back(Utf8ToUtf16("P" + std::to_string(p)));
    for (auto _ : state) {
        // One iteration is all 200 protocols, so divide its time by 200 to set it beside the
        // benchmark above.
        for (const auto& name : names) {
            if (!SelectAndMatch(engine.Get(), in, name)) state.SkipWithError("matching failed");
        }
    }
}
BENCHMARK(BM_SelectAndMatchAll200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
