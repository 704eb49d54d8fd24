object Test1: TTestForm
  object Button1: TButton
    OnClick = Button2Click
  end
  object Memo1: TMemo
  end
end
