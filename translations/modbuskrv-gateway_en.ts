<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>gatewayservice</name>
    <message numerus="yes">
        <source>started: listening on %1 for %2, %n clients at most</source>
        <translation>
            <numerusform>started: listening on %1 for %2, %n client at most</numerusform>
            <numerusform>started: listening on %1 for %2, %n clients at most</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n events were missed</source>
        <translation>
            <numerusform>%n event was missed</numerusform>
            <numerusform>%n events were missed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n frames were missed</source>
        <translation>
            <numerusform>%n frame was missed</numerusform>
            <numerusform>%n frames were missed</numerusform>
        </translation>
    </message>
</context>
</TS>
