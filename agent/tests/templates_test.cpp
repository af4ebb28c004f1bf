#include "projects/templates.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace tessary::agent {
namespace {

// The client offers exactly what templates/catalogue.json lists; the service must know the same templates
// under the same labels, or a project made from one of them would be refused or named differently.
TEST(Templates, KnowsEveryTemplateOfTheCatalogueTheClientOffers) {
  std::ifstream in(std::string(TESSARY_TEMPLATES_SOURCE) + "/catalogue.json");
  ASSERT_TRUE(in) << "templates/catalogue.json is missing";
  const auto catalogue = nlohmann::json::parse(in);
  ASSERT_FALSE(catalogue.at("templates").empty());
  for (const auto& entry : catalogue.at("templates")) {
    const std::string id = entry.at("id");
    EXPECT_EQ(template_label(id), entry.at("label").get<std::string>()) << id;
  }
  for (const char* unknown : {"", "retired-developer", "React XR", "react-xr-developer "}) {
    EXPECT_EQ(template_label(unknown), std::nullopt) << unknown;
  }
}

}  // namespace
}  // namespace tessary::agent
