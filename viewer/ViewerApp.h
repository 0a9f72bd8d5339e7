#pragma once
// What the viewer program makes before its main window and deletes after it: the engine's
// settings object and its memory reserve.

// Makes the engine settings object and the memory reserve when they are absent.
void CreateEngineSingletons();
// Deletes the settings object and frees the reserve.
void DeleteEngineSingletons();
