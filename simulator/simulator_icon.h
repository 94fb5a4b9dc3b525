// The application icon: a sound wave over a rounded tile, drawn at the usual sizes.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QIcon>

namespace kestrel {

QIcon simulator_icon();

} // namespace kestrel
