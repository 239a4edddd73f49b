// Prints the native verdict of program documents, for the test that compares it with the goal
// extension's validation: reads a JSON list of document texts on stdin and writes a JSON list of
// {ok, errors, warnings, program} with `program` the exact text of program.json, or null.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "contract/json.hpp"
#include "pipelines/pipelines.hpp"

int main() {
    using namespace velmo;
    std::string input(std::istreambuf_iterator<char>(std::cin), {});
    auto documents = contract::read_json_text<std::vector<std::string>>(input);
    if (!documents) {
        std::cerr << documents.error() << "\n";
        return 2;
    }
    contract::JsonWriter w;
    w.begin_array();
    for (const auto& document : *documents) {
        auto validation = pipelines::validate_pipeline_program(document);
        w.begin_object();
        w.key("ok");
        w.boolean(validation.program.has_value());
        w.key("errors");
        contract::JsonCodec<std::vector<std::string>>::write(w, validation.errors);
        w.key("warnings");
        contract::JsonCodec<std::vector<std::string>>::write(w, validation.warnings);
        w.key("program");
        if (validation.program) {
            w.string(pipelines::write_pipeline_program(*validation.program));
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    std::cout << w.text() << "\n";
    return 0;
}
