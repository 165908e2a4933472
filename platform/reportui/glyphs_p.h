#pragma once

#include <QIcon>

// The base report screen's button glyphs, drawn here so no image files are needed.
namespace reportglyphs {
QIcon print();
QIcon preview();
QIcon saveAs();
} // namespace reportglyphs
