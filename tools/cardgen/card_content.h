#pragma once
// The files of the simulated camera card: pictures of several sizes, clips with and without black
// leaders, sounds, a text file and a sub-folder, all drawn and synthesised here.

#include <QImage>
#include <QString>
#include <QStringList>

namespace tarsel::cardgen {

// Fills `folder` (created when missing) with DCIM/100MEDIA and its files. Returns false with
// `error` on the first file that cannot be written; `notes` collects what was left out and why.
bool WriteSampleCard(const QString& folder, QStringList* notes, QString* error);

// The picture as a baseline JPEG file's bytes of that quality; empty when it cannot be encoded.
QByteArray EncodeJpeg(const QImage& image, int quality);

// A picture of the given size; `seed` picks the scene (mountains, beach, city, flowers, dusk) and
// its details.
QImage DrawScene(int width, int height, int seed);

}  // namespace tarsel::cardgen
