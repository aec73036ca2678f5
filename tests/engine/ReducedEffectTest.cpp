// The standalone build's reduced effect classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ReducedEffect.h"

namespace {

// A new effect has BlockSize 0 and no editor. The name copies as empty until set, the product
// string mirrors EffectName, the vendor and program-name strings are fixed texts, and a
// 90-character name is cut to kMaxEffectNameLength.
TEST(ReducedEffect, TextsAndBlockSize) {
  Reduced::AudioEffectX effect;
  EXPECT_EQ(effect.BlockSize, 0);
  EXPECT_EQ(effect.Editor, nullptr);
  effect.SetBlockSize(256);
  EXPECT_EQ(effect.BlockSize, 256);

  char text[100];
  EXPECT_TRUE(effect.GetEffectName(text));
  EXPECT_STREQ(text, "");
  effect.EffectName = "Morlix64";
  EXPECT_TRUE(effect.GetEffectName(text));
  EXPECT_STREQ(text, "Morlix64");
  EXPECT_TRUE(effect.GetProductString(text));
  EXPECT_STREQ(text, "Morlix64");
  EXPECT_TRUE(effect.GetVendorString(text));
  EXPECT_STREQ(text, "Nurvamont");
  effect.GetProgramName(text);
  EXPECT_STREQ(text, "Single Mode");

  effect.EffectName = std::string(90, 'n');
  effect.GetEffectName(text);
  EXPECT_EQ(std::strlen(text), Reduced::kMaxEffectNameLength);
  // A null buffer still returns true.
  EXPECT_TRUE(effect.GetEffectName(nullptr));
}

// GetRect returns 1 and hands out the editor's own Rect member, not a copy; Open with a null
// window returns 0.
TEST(ReducedEffect, EditorRectangle) {
  Reduced::AudioEffectX effect;
  Reduced::AEffEditor editor(&effect);
  editor.Rect = {1, 2, 3, 4};
  Reduced::ERect* rect = nullptr;
  EXPECT_EQ(editor.GetRect(&rect), 1);
  EXPECT_EQ(rect, &editor.Rect);
  EXPECT_EQ(rect->right, 0);
  EXPECT_EQ(editor.Open(nullptr), 0);
}

}  // namespace
