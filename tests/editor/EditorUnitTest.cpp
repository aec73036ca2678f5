#include <gtest/gtest.h>

#include "editor/EditorUnit.h"

TEST(EditorUnitTest, PageButtonKeepsItsPage) {
  TEditorForm form(nullptr, nullptr);
  XPageButton button(&form, &form, 2);
  EXPECT_EQ(button.PageIndex, 2);
  EXPECT_EQ(button.EditorForm, &form);
}
