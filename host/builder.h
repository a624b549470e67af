// A few lines per fixture: HostBuilder(host).document(1).staves({7, 3, 12})
// gives document 1 with three staves in slots 1, 2, 3 whose staff numbers
// (7, 3, 12) differ from their slots, so that a slot/staff mix-up shows.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvhost {

class HostBuilder {
public:
    explicit HostBuilder(Host& host) : _host(host) {}

    // Adds a document and makes it the one that later calls fill; the first
    // document added is the host's current document.
    HostBuilder& document(int16_t number) {
        _host.addDocument(number);
        _document = number;
        return *this;
    }
    // Appends staves to the document and to its score list (list 0), in
    // slot order.
    HostBuilder& staves(std::initializer_list<int16_t> numbers) {
        Document& d = target();
        for (int16_t n : numbers) {
            d.staves.push_back(Staff{n});
            d.instrumentLists[0].push_back(n);
        }
        return *this;
    }
    // Sets another instrument list of the document: staff numbers in slot order.
    HostBuilder& instrumentList(uint16_t list, std::vector<int16_t> numbers) {
        target().instrumentLists[list] = std::move(numbers);
        return *this;
    }
    HostBuilder& current(int16_t number) {
        _host.setCurrentDocument(number);
        return *this;
    }
    HostBuilder& layers(int16_t count) {
        _host.setMaxLayers(count);
        return *this;
    }
    HostBuilder& hiddenLayer(int layer) {
        _host.setLayerShown(layer, false);
        return *this;
    }
    HostBuilder& font(int16_t number, const std::string& name) {
        _host.setFont(number, name);
        return *this;
    }

    Host& host() { return _host; }

private:
    Document& target() {
        if (_host.document(_document) == nullptr) document(1);
        return *_host.document(_document);
    }

    Host& _host;
    int16_t _document = 1;
};

}  // namespace orvhost
