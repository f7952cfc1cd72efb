// Drawing straight into the text page: texts, fills, frames, the window
// slot, screen copies, the hardware cursor and the BIOS wait.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/Startup.h"

namespace toolkit {

using Text = std::string;  // code page 437 bytes

void WriteAt(int row, int column, int16_t attribute, std::string_view text);
void WriteCentered(int row, int column, int16_t attribute, std::string_view text);
void FillCells(int row, int column, int height, int width, uint8_t attribute, uint8_t character);
void PaintAttributes(int row, int column, int height, int width, uint8_t attribute);
void DrawFrame(int row, int column, int height, int width, uint8_t attribute, int style, uint8_t fill);
void ZoomFrame(int row, int column, int height, int width, uint8_t attribute, int style);

void DefineWindow(int slot, int top, int left, int bottom, int right, std::string_view title);
void ShowDialogWindow(int slot);
void ShowPlainWindow(int slot);
void ShowInfoWindow(int slot);
void ShowAlertWindow(int slot);
void CloseWindow(int slot);
// Empties the window slot (tests).
void ResetScreen();

// Copies stop at the end of the buffer; cells outside the page read blank.
void SaveScreenBlock(int left, int top, int right, int bottom, std::span<uint8_t> buffer);
void RestoreScreenBlock(int left, int top, int right, int bottom, std::span<const uint8_t> buffer);
void SaveScreenRow(int row, std::span<uint8_t, 160> buffer);
void RestoreScreenRow(int row, std::span<const uint8_t, 160> buffer);

void SetCursorShape(uint16_t shape);
void PlaceCursor(int row, int column);
void PlaceTextCursor(int column, int row);
void BiosWait(double milliseconds);

// The 16-bit offset of a cell in the page, as the fixed 160-byte stride gives it.
uint16_t CellOffset(int row, int column);
// One cell of a segment's page; writes outside the page are dropped.
void PokeCell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute);
void PokeChar(uint16_t segment, uint16_t offset, uint8_t character);
void PokeAttr(uint16_t segment, uint16_t offset, uint8_t attribute);
uint8_t PeekByte(uint16_t segment, uint16_t offset);

}  // namespace toolkit
