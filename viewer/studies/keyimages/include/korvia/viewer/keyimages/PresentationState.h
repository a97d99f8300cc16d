// How a key image was shown, written from one image's attributes into the store's texts and
// read back into fresh attributes: displayed area, rotation and flip, window, lines, arrows,
// ellipses and free texts. Points are image pixels written row first, then column.
#pragma once

#include "korvia/viewer/keyimages/KeyImageStore.h"

namespace korvia::viewer {
class CImage;
class CImageAttributes;
class CSeriesSettings;
}  // namespace korvia::viewer

namespace korvia::viewer::keyimages {

// The writers do nothing without an image or attributes; call them in this order on a fresh
// record.
void SerializeDisplayState(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* attributes);
void SerializeGraphics(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* attributes);
void SerializeTextObjects(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* attributes);
void SerializeWindowLevel(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* attributes);
// All four.
PRESENTATION_STATE_INFO SerializePresentationState(const CImage* image, const CImageAttributes* attributes);

// The readers do nothing without settings or attributes.
void DeserializeDisplayState(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings,
                             CImageAttributes* attributes, const CImage* image);
void DeserializeGraphics(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings,
                         CImageAttributes* attributes);
void DeserializeTextObjects(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings,
                            CImageAttributes* attributes);
void DeserializeWindowLevel(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings,
                            CImageAttributes* attributes);

// The orientation (flip x, flip y, rotation; each +1 or -1) of a rotation and flip text pair,
// and back; false for a pair or triple not in the table.
bool OrientationOf(const std::string& rotation, const std::string& flip, int triple[3]);
bool RotationAndFlipOf(const int triple[3], std::string& rotation, std::string& flip);

}  // namespace korvia::viewer::keyimages
