object Test1: TTestForm
  object Button1: TButton
  end
  object Memo1: TMemo
    Align = alBotom
  end
end
