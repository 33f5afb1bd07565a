/*
 * Tests the model description types: parsing of type lists, the text form of ModelInfo, LLMConfig
 * read from and written to the framework's JSON, and the request body of LLMGlobalSetting.
 */
#include "backend/models.hpp"

#include <gtest/gtest.h>

namespace zelto::backend {
namespace {

TEST(ParseLLMTypes, KeepsKnownValuesInOrder) {
    // Unknown strings and non-string items are dropped, and known ones keep their order; a null
    // value, an empty array or a lone string each give an empty list.
    EXPECT_EQ(parse_llm_types(Json::array({"chat", "bogus", "function", 3})),
              (std::vector<LLMType>{LLMType::CHAT, LLMType::FUNCTION}));
    EXPECT_TRUE(parse_llm_types(Json()).empty());
    EXPECT_TRUE(parse_llm_types(Json::array()).empty());
    EXPECT_TRUE(parse_llm_types(Json("chat")).empty());
}

TEST(ModelInfo, TextFormPrefersTheFrameworkId) {
    // The second member wins when it is non-empty; an empty or omitted one falls back to the model
    // name.
    EXPECT_EQ((ModelInfo{"qwen", "llm-1"}).to_string(), "llm-1");
    EXPECT_EQ((ModelInfo{"qwen", ""}).to_string(), "qwen");
    EXPECT_EQ((ModelInfo{"qwen"}).to_string(), "qwen");
    auto debug = (ModelInfo{"qwen", "llm-1"}).debug_string();
    EXPECT_NE(debug.find("qwen"), std::string::npos);
    EXPECT_NE(debug.find("llm-1"), std::string::npos);
}

TEST(LLMConfig, ResponseWithOnlyAnIdTakesDefaults) {
    // Every member but the id takes its default here: OPENAI provider, zero context length, 8192
    // max tokens, empty texts and absent optionals.
    auto config = LLMConfig::from_api_response(Json{{"llmId", "m1"}});
    EXPECT_EQ(config.id, "m1");
    EXPECT_EQ(config.provider, LLMProvider::OPENAI);
    EXPECT_EQ(config.ctx_length, 0);
    EXPECT_EQ(config.max_tokens, 8192);
    EXPECT_EQ(config.base_url, "");
    EXPECT_EQ(config.api_key, "");
    EXPECT_EQ(config.llm_description, "");
    EXPECT_FALSE(config.model_name);
    EXPECT_TRUE(config.llm_type.empty());
    EXPECT_FALSE(config.extra_data);
}

TEST(LLMConfig, ReadsEveryFieldAndPrefersNonEmptyExtraConfig) {
    auto config = LLMConfig::from_api_response(Json::parse(R"({
        "provider": "tei", "ctxLength": 4096, "llmId": "e1", "baseUrl": "http://h/v1",
        "apiKey": "k", "modelName": "bge", "maxTokens": 512, "llmDescription": "d",
        "llmType": ["embedding", "nope"], "extraConfig": {"a": 1}, "extraData": {"b": 2}})"));
    EXPECT_EQ(config.provider, LLMProvider::TEI);
    EXPECT_EQ(config.ctx_length, 4096);
    EXPECT_EQ(config.model_name, "bge");
    EXPECT_EQ(config.max_tokens, 512);
    EXPECT_EQ(config.llm_type, std::vector<LLMType>{LLMType::EMBEDDING});
    // extraConfig is non-empty here, so it is taken over extraData.
    EXPECT_EQ(config.extra_data, Json({{"a", 1}}));

    // An unknown provider falls back to OPENAI, and an empty extraConfig gives way to extraData.
    auto fallback = LLMConfig::from_api_response(
        Json::parse(R"({"provider": "unknown", "extraConfig": {}, "extraData": {"b": 2}})"));
    EXPECT_EQ(fallback.provider, LLMProvider::OPENAI);
    EXPECT_EQ(fallback.extra_data, Json({{"b", 2}}));
}

TEST(LLMConfig, RequestBodyKeyOrder) {
    LLMConfig minimal;
    // The six fixed keys are always written, in this order, even when they hold defaults; id,
    // modelName, llmType and extraData appear only when set.
    EXPECT_EQ(minimal.to_api_dict().dump(),
              R"({"provider":"openai","ctxLength":0,"baseUrl":"","apiKey":"","maxTokens":8192,)"
              R"("llmDescription":""})");

    LLMConfig full;
    full.provider = LLMProvider::OLLAMA;
    full.id = "m1";
    full.model_name = "qwen";
    full.llm_type = {LLMType::CHAT, LLMType::FUNCTION};
    // An empty but present object is still written as extraData, as the dump below shows.
    full.extra_data = Json::object();
    EXPECT_EQ(full.to_api_dict().dump(),
              R"({"provider":"ollama","ctxLength":0,"baseUrl":"","apiKey":"","maxTokens":8192,)"
              R"("llmDescription":"","id":"m1","modelName":"qwen","llmType":["chat","function"],)"
              R"("extraData":{}})");
}

TEST(LLMGlobalSetting, WritesOnlyPresentChoices) {
    // Each absent choice leaves its key out entirely, so a default setting dumps as an empty
    // object.
    EXPECT_EQ((LLMGlobalSetting{"f1", std::nullopt}).to_api_dict().dump(),
              R"({"functionLLM":"f1"})");
    EXPECT_EQ((LLMGlobalSetting{"f1", "e1"}).to_api_dict().dump(),
              R"({"functionLLM":"f1","embeddingLLM":"e1"})");
    EXPECT_EQ(LLMGlobalSetting{}.to_api_dict().dump(), "{}");
}

} // namespace
} // namespace zelto::backend
