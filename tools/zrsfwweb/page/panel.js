// The panel page: the published names, and the adapters opened by service
// name, with their properties, methods (as forms) and signals (as a log).
// Everything goes through the channel object "panel" (zrwebpanel.h), whose
// answers are the client shell's lines. Text from the services is only ever
// put into the page as text, never as markup.
"use strict";

const token = document.body.dataset.token;
let panel = null;

// An element with attributes and children (strings become text nodes).
function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {}))
        node.setAttribute(name, value);
    for (const child of children)
        node.append(child);
    return node;
}

function setConnection(state) {
    const badge = document.getElementById("connection");
    badge.textContent = state;
    badge.className = "state " + state;
}

async function refreshNames() {
    const rows = await panel.names(document.getElementById("names-context").value);
    const body = document.querySelector("#names tbody");
    const error = document.getElementById("names-error");
    body.replaceChildren();
    error.textContent = "";
    for (const row of rows) {
        if (row.error !== undefined) {
            error.textContent = "names error " + row.error;
            continue;
        }
        body.append(el("tr", {"data-name": row.name},
                       el("td", {}, row.name),
                       el("td", {}, el("span", {class: "state " + row.state}, row.state)),
                       el("td", {}, row.endpoint)));
    }
}

// The status of this machine's hosts, as their control sockets tell it.
async function refreshHosts() {
    const list = document.getElementById("hosts");
    list.replaceChildren();
    for (const answer of await panel.hosts()) {
        const h = answer.host || {};
        const item = el("div", {class: "host", "data-pid": String(h.pid)},
                        el("p", {}, `host ${h.name} pid ${h.pid} state ${h.state} uptime ${Math.round(h.uptime || 0)} s`));
        list.append(item);
        if (answer.error !== undefined) {
            item.append(el("p", {class: "error"}, answer.error));
            continue;
        }
        const body = el("tbody");
        for (const s of answer.services || []) {
            const operations = (s.operations || []).map(o =>
                `${o.operation} ${o.calls} calls ${o.errors} errors p50 ${(o.p50 * 1e6).toFixed(0)} us p99 ${(o.p99 * 1e6).toFixed(0)} us`);
            body.append(el("tr", {"data-object": s.object},
                           el("td", {}, s.object), el("td", {}, s.class),
                           el("td", {}, el("span", {class: "state " + s.state}, s.state)),
                           el("td", {}, String(s.listeners ?? "-")), el("td", {}, String(s.dropped ?? "-")),
                           el("td", {class: "operations"}, operations.join("\n"))));
        }
        item.append(el("table", {class: "services"},
                       el("thead", {}, el("tr", {}, ...["service", "class", "state", "listeners", "dropped", "operations"]
                           .map(t => el("th", {}, t)))), body));
    }
}

// The input for one parameter of `type`: numbers as number fields, bool as
// a choice, everything else as text; its value always goes as text, to be
// converted as the shell converts its words.
function parameterField(parameter) {
    const label = (parameter.name || "arg") + " (" + parameter.type + ")";
    const integer = /^(int|uint|short|ushort|long|ulong|qlonglong|qulonglong|long long|unsigned .*)$/.test(parameter.type);
    if (parameter.type === "bool")
        return el("select", {"aria-label": label, title: label}, el("option", {}, "true"), el("option", {}, "false"));
    if (integer || parameter.type === "double" || parameter.type === "float")
        return el("input", {type: "number", step: integer ? "1" : "any", placeholder: label, "aria-label": label});
    return el("input", {type: "text", placeholder: label, "aria-label": label});
}

class AdapterCard {
    constructor(service, object, members, className) {
        this.service = service;
        this.object = object;
        this.properties = members.filter(m => m.kind === "property");
        this.node = el("section", {class: "adapter", "data-service": service});
        this.answer = el("p", {class: "answer"});
        this.log = el("div", {class: "log", "aria-label": "signals"});
        this.propertyCells = {};
        const release = el("button", {type: "button"}, "Release");
        release.addEventListener("click", () => this.release());
        this.node.append(el("h2", {}, service + " ", el("small", {}, className), " "), release);
        this.node.append(this.propertyTable(), ...members.filter(m => m.kind === "method").map(m => this.methodForm(m)),
                         this.answer, el("h3", {}, "Signals"), this.log);
        for (const signal of members.filter(m => m.kind === "signal"))
            this.watch(signal);
        document.getElementById("adapters").append(this.node);
        this.refreshProperties();
    }

    propertyTable() {
        const body = el("tbody");
        for (const property of this.properties) {
            const cell = el("td", {"data-property": property.name});
            this.propertyCells[property.name] = cell;
            body.append(el("tr", {}, el("th", {}, property.name), el("td", {}, property.returnType), cell));
        }
        return el("table", {class: "properties"}, body);
    }

    methodForm(method) {
        const fields = method.parameters.map(parameterField);
        const form = el("form", {class: "method", "data-method": method.signature},
                        el("button", {}, method.name), " ", ...fields,
                        el("span", {}, " → " + (method.returnType || "void")));
        form.addEventListener("submit", async event => {
            event.preventDefault();
            const args = fields.map(field => field.value);
            const answer = await panel.call(this.service, method.name, args);
            this.answer.textContent = answer;
            this.answer.className = "answer" + (answer.startsWith("call error") ? " error" : "");
            this.refreshProperties();
        });
        return form;
    }

    watch(signal) {
        const handler = this.object[signal.name];
        if (!handler || typeof handler.connect !== "function")
            return;
        handler.connect((...args) => {
            const line = ["signal", this.service, signal.name, ...args.map(String)].join(" ");
            this.log.append(el("div", {}, line));
            this.log.scrollTop = this.log.scrollHeight;
            this.refreshProperties();
        });
    }

    async refreshProperties() {
        for (const property of this.properties) {
            const answer = await panel.prop(this.service, property.name);
            this.propertyCells[property.name].textContent = answer.replace(/^prop /, "");
        }
    }

    async release() {
        this.answer.textContent = await panel.release(this.service);
        this.node.remove();
    }
}

async function openAdapter(service, objectName) {
    const answerNode = document.getElementById("open-answer");
    const result = await panel.open(service, objectName);
    answerNode.textContent = [result.answer, ...result.causes].join("\n");
    answerNode.className = "answer" + (result.ok ? "" : " error");
    if (!result.ok)
        return;
    const object = await panel.adapter(service);
    const members = await panel.members(service);
    new AdapterCard(service, object, members, result.className);
}

function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + location.host + "/ws?token=" + encodeURIComponent(token));
    socket.addEventListener("close", () => {
        setConnection("closed");
        panel = null;
    });
    socket.addEventListener("open", () => {
        new QWebChannel(socket, channel => {
            panel = channel.objects.panel;
            setConnection("connected");
            refreshNames();
            refreshHosts();
        });
    });
}

document.getElementById("names-form").addEventListener("submit", event => {
    event.preventDefault();
    if (panel)
        refreshNames();
});
document.getElementById("hosts-refresh").addEventListener("click", () => {
    if (panel)
        refreshHosts();
});
document.getElementById("open-form").addEventListener("submit", event => {
    event.preventDefault();
    if (panel)
        openAdapter(document.getElementById("open-service").value, document.getElementById("open-object").value);
});
connect();
