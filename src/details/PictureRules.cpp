#include "details/PictureRules.h"

#include <QImageReader>

QImage loadPicture(const QString &path)
{
    // The limit is process-wide in Qt; setting it before every read keeps it ours.
    QImageReader::setAllocationLimit(PictureMemoryLimitMB);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    static const QList<QByteArray> accepted{"bmp", "jpeg", "jpg", "png", "gif"};
    if (!accepted.contains(reader.format()))
        return {};
    return reader.read();
}
