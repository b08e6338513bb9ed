// Recognisers whose answers the test scripts per language; they keep every picture they are given.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ocr.h"

namespace glimmora::fakes {

class FakeOcrEngines : public platform::OcrEngines,
                       public std::enable_shared_from_this<FakeOcrEngines> {
public:
    struct Language {
        std::string tag;
        // Answered in turn, the last one again once they run out; none gives an empty result.
        std::vector<Res<platform::OcrResult>> answers;
        std::vector<RgbaImage> pictures;  // what each recognition was given
        // When set, answers each picture in place of `answers`, called on the reading thread
        // without the fake's lock.
        std::function<Res<platform::OcrResult>(const RgbaImage&)> read;
    };
    // Which engine instance read a picture, on which thread.
    struct Reading {
        const platform::OcrEngine* engine;
        std::thread::id thread;
    };

    std::mutex mu;
    std::map<std::string, Language> languages;  // only these start
    std::vector<std::string> starts;            // every start asked for, in order
    std::vector<Reading> readings;              // every recognition, in order
    std::uint32_t max_dimension = 10000;

    // Makes `language` start, reading as `tag` and answering `answers`.
    void add(const std::string& language, const std::string& tag, std::vector<Res<platform::OcrResult>> answers) {
        std::lock_guard g(mu);
        languages[language] = Language{tag, std::move(answers), {}, {}};
    }
    // Makes `language` start, reading as `tag` and answering each picture with `read`.
    void add_reader(const std::string& language, const std::string& tag,
                    std::function<Res<platform::OcrResult>(const RgbaImage&)> read) {
        std::lock_guard g(mu);
        languages[language] = Language{tag, {}, {}, std::move(read)};
    }
    std::vector<Reading> all_readings() {
        std::lock_guard g(mu);
        return readings;
    }
    std::vector<RgbaImage> pictures(const std::string& language) {
        std::lock_guard g(mu);
        auto it = languages.find(language);
        return it == languages.end() ? std::vector<RgbaImage>{} : it->second.pictures;
    }
    std::vector<std::string> started() {
        std::lock_guard g(mu);
        return starts;
    }

    std::shared_ptr<platform::OcrEngine> start(const std::string& language) override {
        std::lock_guard g(mu);
        starts.push_back(language);
        auto it = languages.find(language);
        if (it == languages.end()) return nullptr;
        return std::make_shared<Engine>(shared_from_this(), language, it->second.tag);
    }
    std::uint32_t max_image_dimension() const override { return max_dimension; }

private:
    class Engine : public platform::OcrEngine {
    public:
        Engine(std::shared_ptr<FakeOcrEngines> owner, std::string language, std::string tag)
            : owner_(std::move(owner)), language_(std::move(language)), tag_(std::move(tag)) {}
        std::string language_tag() const override { return tag_; }
        Res<platform::OcrResult> recognize(const RgbaImage& picture) override {
            std::function<Res<platform::OcrResult>(const RgbaImage&)> read;
            {
                std::lock_guard g(owner_->mu);
                Language& l = owner_->languages.at(language_);
                const std::size_t turn = l.pictures.size();
                l.pictures.push_back(picture);
                owner_->readings.push_back({this, std::this_thread::get_id()});
                if (!l.read) {
                    if (l.answers.empty()) return platform::OcrResult{};
                    return l.answers[std::min(turn, l.answers.size() - 1)];
                }
                read = l.read;
            }
            // Outside the lock: readings on other engines go on meanwhile.
            return read(picture);
        }

    private:
        std::shared_ptr<FakeOcrEngines> owner_;
        std::string language_, tag_;
    };
};

// Installs fresh fake recognisers for the test and answers them.
inline std::shared_ptr<FakeOcrEngines> install_fake_ocr_engines() {
    auto e = std::make_shared<FakeOcrEngines>();
    platform::install_ocr_engines(e);
    return e;
}

}  // namespace glimmora::fakes
