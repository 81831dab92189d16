#include "details/OpenProfile.h"

void OpenProfile(const QString &, const DetailContext &)
{
}
