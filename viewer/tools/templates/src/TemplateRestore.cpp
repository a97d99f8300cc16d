// Stored templates back on their image: the study index keeps plain records; the image shows and
// edits placed templates.
#include <functional>
#include <map>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/templates/KorviaTemplate.h"

namespace korvia::viewer::templates {

// Returns false only when the file does not load. Otherwise computed equals the record's checksum
// if the file agrees with its own, and the bitwise complement if not, which can never equal it.
bool CheckStoredTemplateFile(const std::filesystem::path& file, const TemplatePlacement& record, int& computed) {
    CTemplate t;
    if (!t.Load(file.string())) return false;
    computed = t.ChecksumsAgree() ? record.checkSum : ~record.checkSum;
    return true;
}

void RestorePlacedTemplates(const CImage& image, std::vector<std::unique_ptr<TemplatePlacement>>& templates,
                            std::size_t first, const TemplateDisplaySettings* settings) {
    std::map<const TemplatePlacement*, CKorviaTemplate*> placed;  // stored record -> its template
    std::vector<std::unique_ptr<TemplatePlacement>> stored(templates.size());
    for (std::size_t i = first; i < templates.size(); ++i) {
        TemplatePlacement& r = *templates[i];
        // Entries that already have a template are left alone.
        if (ModelOf(r)) continue;
        auto t = std::make_unique<CKorviaTemplate>(&image, r.sopInstanceUID, r.seriesInstanceUID, r.studyInstanceUID,
                                                   settings);
        static_cast<CTransform&>(*t) = image;
        // A record whose file does not load stays in the list as it was and takes part in no
        // joint.
        if (!t->Load(r.filePath)) continue;
        t->SetTranslation(CDPoint(r.offsetX, r.offsetY));
        t->axis = CDPoint(r.rotateAxisX, r.rotateAxisY);
        t->Rotate(r.angle);
        t->flipHorizontal = r.flippedHorz ? 1 : 0;
        t->flipVertical = r.flippedVert ? 1 : 0;
        t->locked = r.locked ? 1 : 0;
        t->labelShown = r.labelled ? 1 : 0;
        t->labelOffset = CDPoint(r.labelX, r.labelY);
        t->databaseIndex = r.index;
        t->SetRotationAxis(t->initialAxis, nullptr);
        placed[&r] = t.get();
        // The old record is kept until the function ends, because placed and the attachments find
        // records by address. Moving the unique_ptr leaves that address unchanged.
        stored[i] = std::move(templates[i]);
        templates[i] = std::make_unique<PlacedTemplate>(std::move(t));
    }
    // The joints as stored, each once (the store records both ends).
    for (std::size_t i = first; i < stored.size(); ++i) {
        if (!stored[i]) continue;
        for (const TemplatePlacement::Attachment& a : stored[i]->attachments) {
            auto other = placed.find(a.other);
            // Of the two ends that list a joint, only the one with the lower address makes it;
            // std::less gives a total order even for unrelated pointers. A joint to a record that
            // was not placed in this call is dropped.
            if (other == placed.end() || !std::less<const TemplatePlacement*>{}(stored[i].get(), a.other)) continue;
            placed[stored[i].get()]->Attach(other->second, a.point, a.otherPoint);
        }
    }
    // Runs last, so the records are synced from templates that already have their joints.
    for (std::size_t i = first; i < templates.size(); ++i)
        if (CKorviaTemplate* t = ModelOf(*templates[i])) t->SyncRecord(*templates[i]);
}

}  // namespace korvia::viewer::templates
