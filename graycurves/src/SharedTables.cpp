// Display tables kept for the pipelines that follow: the images of a series mostly share their
// rescale, window, bits and sign, so each new image's table is one made before.
#include "korvia/graycurves/GrayscalePipeline.h"

#include "korvia/graycurves/DataLUTs.h"
#include "korvia/graycurves/FormulaLUTs.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

namespace {

// The key is every value a table is made from, as bytes: equal keys, equal tables.
class KeyWriter {
public:
    template <class T>
    void Put(const T& value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        key_.append(bytes, sizeof value);
    }
    void PutBytes(const void* data, std::size_t size) {
        Put(size);
        key_.append(static_cast<const char*>(data), size);
    }
    std::string Take() { return std::move(key_); }

private:
    std::string key_;
};

enum StageCode : char { kNone, kIdentity, kLinear, kInverse, kSigmoid, kAsymmetric, kGamma, kFileData, kHeader, kHeaderVoi };

void PutWindow(KeyWriter& k, const CWindowLUT& w) {
    k.Put(w.CWindowLUT::GetWindowWidth());
    k.Put(w.CWindowLUT::GetWindowCentre());
    k.Put(w.CWindowLUT::IsWindowProvided());
}

void PutLinear(KeyWriter& k, const CLinearLUT& t) {
    PutWindow(k, t);
    k.Put(t.GetRescaleSlope());
    k.Put(t.GetRescaleIntercept());
    k.Put(t.GetDstMax());
}

void PutData(KeyWriter& k, const CDataLUT& t) {
    k.Put(t.GetEntries());
    k.Put(t.GetFirstValue());
    k.Put(t.GetBitDepth());
}

void PutHeader(KeyWriter& k, const CHeaderLUT& t) {
    PutData(k, t);
    k.PutBytes(t.GetStorage(), static_cast<std::size_t>(t.GetStorageSize()));
}

// A stage of a type whose every parameter is read here; false for any other (a subclass included),
// whose table is then made for its own pipeline alone.
bool PutStage(KeyWriter& k, const CLookupTable* stage) {
    if (!stage) {
        k.Put(kNone);
        return true;
    }
    const std::type_info& type = typeid(*stage);
    if (type == typeid(CIdentityLUT)) {
        k.Put(kIdentity);
        PutLinear(k, static_cast<const CLinearLUT&>(*stage));
    } else if (type == typeid(CLinearLUT)) {
        k.Put(kLinear);
        PutLinear(k, static_cast<const CLinearLUT&>(*stage));
    } else if (type == typeid(CInverseLUT)) {
        const auto& t = static_cast<const CInverseLUT&>(*stage);
        k.Put(kInverse);
        PutLinear(k, t);
        k.Put(t.GetInverseMax());
    } else if (type == typeid(CSigmoidLUT)) {
        const auto& t = static_cast<const CSigmoidLUT&>(*stage);
        k.Put(kSigmoid);
        PutWindow(k, t);
        k.Put(t.GetAlpha());
        k.Put(t.IsAlphaProvided());
        k.Put(t.GetDstMax());
    } else if (type == typeid(CAsymmetricLUT)) {
        // its power and threshold follow from these, as its setters keep them
        const auto& t = static_cast<const CAsymmetricLUT&>(*stage);
        k.Put(kAsymmetric);
        PutWindow(k, t);
        k.Put(t.GetAlpha());
        k.Put(t.GetBeta());
        k.Put(t.GetThreshold());
        k.Put(t.IsAlphaProvided());
        k.Put(t.IsBetaProvided());
        k.Put(t.GetDstMax());
    } else if (type == typeid(CGammaLUT)) {
        const auto& t = static_cast<const CGammaLUT&>(*stage);
        k.Put(kGamma);
        k.Put(t.GetGammaMax());
        k.Put(t.GetDstMax());
        k.Put(t.GetGamma());
    } else if (type == typeid(CFileDataLUT)) {
        const auto& t = static_cast<const CFileDataLUT&>(*stage);
        k.Put(kFileData);
        PutData(k, t);
        k.PutBytes(t.GetValues().data(), t.GetValues().size() * sizeof(int));
    } else if (type == typeid(CHeaderLUT)) {
        k.Put(kHeader);
        PutHeader(k, static_cast<const CHeaderLUT&>(*stage));
    } else if (type == typeid(CHeaderVOILUT)) {
        const auto& t = static_cast<const CHeaderVOILUT&>(*stage);
        k.Put(kHeaderVoi);
        PutHeader(k, t);
        k.Put(t.GetScale());
        k.Put(t.GetSrcMax());
        k.Put(t.GetDstMax());
    } else {
        return false;
    }
    // each record opens with its code: a key reads one way only
    k.Put(stage->GetInputScale());
    k.Put(stage->GetInputBias());
    k.Put(stage->GetZAZAVBias());
    return true;
}

using Table = std::shared_ptr<const std::vector<unsigned char>>;

// The tables made last, the one used last first. Pipelines on loading threads share it.
class KeptTables {
public:
    Table Find(const std::string& key) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto at = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == key; });
        if (at == kept_.end()) return nullptr;
        kept_.splice(kept_.begin(), kept_, at);
        return at->second;
    }
    void Keep(std::string key, Table table) {
        std::lock_guard<std::mutex> hold(lock_);
        kept_.emplace_front(std::move(key), std::move(table));
        if (kept_.size() > kKept) kept_.pop_back();
    }

private:
    // a few series on screen at once, each with its window
    static constexpr std::size_t kKept = 16;
    std::mutex lock_;
    std::list<std::pair<std::string, Table>> kept_;
};

KeptTables& Kept() {
    static KeptTables tables;
    return tables;
}

}  // namespace

std::optional<std::string> CGrayscalePipeline::TableKey(int lastIndex) const {
    KeyWriter k;
    k.Put(lastIndex);
    k.Put(m_record.m_outputMax);
    k.Put(m_record.m_valueBias);
    k.Put(m_record.m_invert);
    for (const CLookupTable* stage : {m_modality.get(), m_voi.get(), m_postVoiWindow.get(), m_presentation.get(), m_output.get()})
        if (!PutStage(k, stage)) return std::nullopt;
    return k.Take();
}

std::shared_ptr<const std::vector<unsigned char>> CGrayscalePipeline::SharedLUT(int lastIndex) const {
    if (lastIndex < 0) return nullptr;
    std::optional<std::string> key = TableKey(lastIndex);
    if (key)
        if (Table kept = Kept().Find(*key)) return kept;
    // made outside the lock: a failing stage throws as CalculateLUT does, and nothing is kept
    auto made = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(lastIndex) + 1);
    if (!CalculateLUT(made->data(), lastIndex)) return nullptr;
    Table table = std::move(made);
    if (key) Kept().Keep(std::move(*key), table);
    return table;
}
