#pragma once
// The program's icon: a small figure standing on its feet, drawn in code at the sizes a
// desktop asks for (title bars, task lists, window switchers).
#include <QIcon>

QIcon ViewerIcon();
