// The painted controls' text with the GTK back end's real font metrics,
// without a display: each control paints through the back end's cairo
// canvas into an image surface, and the pixels are compared with the same
// text painted without any clip.  Default editor settings throughout.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gtk/GtkSupport.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/PaintedControls.h"

namespace {

// An image of width x height pixels that controls paint into.
class TImage {
 public:
  TImage(int width, int height)
      : Surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
        Cr(cairo_create(Surface)),
        Width(width),
        Height(height) {}
  ~TImage() {
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
  }
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  void Paint(TControl& control) {
    {
      TCairoCanvas canvas(Cr, Width, Height);
      control.Paint(canvas);
    }
    cairo_surface_flush(Surface);
  }
  // Colour at (x, y), red in the low byte.
  TColor Pixel(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(Surface) +
                               std::size_t(y) * std::size_t(cairo_image_surface_get_stride(Surface));
    uint32_t argb = 0;
    std::memcpy(&argb, row + 4 * x, 4);
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
  }
  // The rows (top to bottom) holding a pixel other than the background.
  std::vector<int> InkRows(TColor background) const {
    std::vector<int> rows;
    for (int y = 0; y < Height; y++)
      for (int x = 0; x < Width; x++)
        if (Pixel(x, y) != (background & 0xFFFFFF)) {
          rows.push_back(y);
          break;
        }
    return rows;
  }

  cairo_surface_t* Surface;
  cairo_t* Cr;
  int Width, Height;
};

// Paints a text exactly as given, with no clip but the surface.
class TFreeText : public TControl {
 public:
  TFreeText(const TFontSpec& font, const std::string& text, TColor color, int y)
      : TControl(nullptr), Text(text), Y(y) {
    Font = font;
    Color = color;
  }
  void Paint(TCanvas& canvas) override {
    canvas.BrushColor = Color;
    canvas.FillRect(TRect{0, 0, 1000, 1000});
    canvas.Font = Font;
    canvas.BrushClear = true;
    canvas.TextOut(2, Y, Text);
  }
  TFontSpec Font;
  std::string Text;
  int Y;
};

class PaintedText : public ::testing::Test {
 protected:
  void SetUp() override { ResetInterfaceSettings(); }
};

// Every glyph row of a caption with descenders lies inside the painted
// area of a framed button: the button shows as many text rows as the
// caption has when drawn freely, and none of them on the frame.
TEST_F(PaintedText, ButtonCaptionKeepsItsDescenders) {
  for (const char* caption : {"Legato", "Polyphony", "gjpqy"}) {
    for (int32_t style : {1, 2}) {
      SCOPED_TRACE(std::string(caption) + " style " + std::to_string(style));
      XButton button(nullptr);
      button.Caption = caption;
      button.FrameStyle = style;
      TImage shown(button.Width, button.Height);
      shown.Paint(button);
      // The caption's rows inside the frame: everything but the frame's
      // pixels differs from the face colour only where text is.
      std::vector<int> inside;
      for (int y = 0; y < button.Height; y++)
        for (int x = 1; x < button.Width - 1; x++) {
          const bool frameRow = style == 1 && (y == 0 || y == button.Height - 1);
          if (!frameRow && shown.Pixel(x, y) != (button.Color & 0xFFFFFF)) {
            inside.push_back(y);
            break;
          }
        }
      TFreeText free(button.Font, std::string(" ") + caption + " ", button.Color, 10);
      TImage alone(button.Width, button.Height + 20);
      alone.Paint(free);
      const std::vector<int> rows = alone.InkRows(button.Color);
      ASSERT_FALSE(rows.empty());
      ASSERT_FALSE(inside.empty());
      EXPECT_EQ(inside.size(), rows.size());
      EXPECT_EQ(inside.back() - inside.front(), rows.back() - rows.front());
      // The frame rows stay frame: no text painted over them.
      if (style == 1) {
        for (int x = 0; x < button.Width; x++) {
          EXPECT_EQ(shown.Pixel(x, 0), FrameColor & 0xFFFFFF) << x;
          EXPECT_EQ(shown.Pixel(x, button.Height - 1), FrameColor & 0xFFFFFF) << x;
        }
      }
    }
  }
}

// A combo's text wider than its text box stops before the separator: the
// drop-down button's part looks as with no text at all.
TEST_F(PaintedText, LongComboTextIsClippedBeforeTheButton) {
  XCombo empty(nullptr, true), wide(nullptr, true);
  wide.Text = "Sawtooth with a very long description";
  TImage a(empty.Width, empty.Height), b(wide.Width, wide.Height);
  a.Paint(empty);
  b.Paint(wide);
  const int w = wide.Width, h = wide.Height;
  const int textBoxRight = w - h - 1;  // the text box frame's last column
  for (int y = 0; y < h; y++)
    for (int x = textBoxRight - 1; x < w; x++)
      ASSERT_EQ(b.Pixel(x, y), a.Pixel(x, y)) << x << "," << y;
  // The text itself is there, inside the box.
  int text = 0;
  for (int y = 1; y < h - 1; y++)
    for (int x = 1; x < textBoxRight - 1; x++)
      if (b.Pixel(x, y) != a.Pixel(x, y)) text++;
  EXPECT_GT(text, 50);
}

// The hovered item of a drop-down list shows its outline's four sides,
// all inside the item and the list's clip.
TEST_F(PaintedText, HoverOutlineHasFourSidesInsideTheList) {
  XListBox list(nullptr);
  for (int i = 0; i < 4; i++) list.Items.push_back({"Wave " + std::to_string(i), i});
  list.Width = ColumnWidth;
  list.Height = 4 * list.ItemHeight + 4;
  list.ItemIndex = 0;
  list.HotIndex = 2;
  TImage image(list.Width, list.Height);
  image.Paint(list);
  const TRect item = list.ItemRect(2);
  const TColor focus = FocusColor & 0xFFFFFF;
  for (int x = item.Left; x < item.Right; x++) {
    EXPECT_EQ(image.Pixel(x, item.Top), focus) << x;
    EXPECT_EQ(image.Pixel(x, item.Bottom - 1), focus) << x;
  }
  for (int y = item.Top; y < item.Bottom; y++) {
    EXPECT_EQ(image.Pixel(item.Left, y), focus) << y;
    EXPECT_EQ(image.Pixel(item.Right - 1, y), focus) << y;
  }
  // The list's frame beside the item stays frame.
  EXPECT_EQ(image.Pixel(list.Width - 1, item.Top + 2), FrameColor & 0xFFFFFF);
}

}  // namespace
